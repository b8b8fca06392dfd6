#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vantor {

class ServiceControl;

// One service as GetSvcList lists it.
struct tSvrlist {
    QString svrname; // the service's key name
    QString displayname;
    QString publisher;        // the company of the service's file, where the machine records one
    QString svrpath;          // the service's executable file, lower case
    bool ismicrosoft = false; // the publisher contains "microsoft corporation"
    QString svrtype;          // "auto", "manual", "disable", or empty
    QString status;           // "stopped", "running", ...
};

// A connection to the machine's service manager and one open service at a time, with the
// operations of the service control unit. Nothing here shows a message or raises: every outcome
// is a Boolean or nothing. Used on the user-interface thread, one task per instance.
class TServiceManager {
public:
    explicit TServiceManager(ServiceControl& control);

    // The local manager's active database with full access, whatever `Access` asks for; another
    // machine or database cannot be reached. True when the manager was reached.
    bool Connect(const QString& MachineName = {}, const QString& DatabaseName = {},
                 unsigned Access = 0);
    // The named service becomes the current one (none when it is unknown); true when it exists.
    bool OpenServiceConnection(const QString& ServiceName);

    // Starts the current service. False with no current service, when it is already running,
    // and when the manager refuses.
    bool StartService();
    // The manager starts services without arguments: a start with arguments is refused.
    bool StartService(int NumberOfArgument, const QStringList& ServiceArgVectors);
    bool StopService();
    void PauseService();
    void ContinueService();
    // The manager has no shutdown notice for a single service: nothing happens.
    void ShutdownService();
    // The current service's state, 1 (stopped) to 7 (paused); 0 when unknown.
    int GetStatus();
    bool ServiceRunning();
    bool ServiceStopped();

    // Start types, without the connection: automatic, on demand, disabled.
    bool EnableService(const QString& ServiceName);
    bool ManualService(const QString& ServiceName);
    bool DisableService(const QString& ServiceName);

    // Lists every service of the manager into f_svrlist (replacing what it held); false, with
    // the list unchanged, without a connection or when the manager cannot list them.
    bool GetSvcList();
    const QList<tSvrlist>& svrlist() const { return f_svrlist; }

    bool isConnected() const { return m_connected; }
    QString currentService() const { return m_service; }

    // The text of a state, "stopped" ... "paused"; empty for an unknown one.
    static QString stateText(int state);

private:
    ServiceControl& m_control;
    bool m_connected = false; // ServiceControlManager
    QString m_service;        // ServiceHandle: empty for none
    QList<tSvrlist> f_svrlist;
};

} // namespace vantor
