#pragma once

#include "support/dialup_port.h"
#include "support/waiting_action.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

namespace vantor {

class Language;
class ServiceRequests;

// The connection the status report describes, as the connection keeps it.
struct ReportedConnection {
    DialHandle handle = 0;
    QString entryName;     // the phonebook entry of the connect; usually gone once connected
    QString serverAddress; // kept from the connect
    QString connectionId;  // sent as `uniqueid`
    QDateTime dialStartTime;
};

// The signed-in account as the reports and checks use it.
struct ReportingAccount {
    QString user;     // trimmed
    QString password; // trimmed; never logged
    QString publicAddress;
    QString announcedVersion;
};

// What the three timer handlers need from the rest of the program. The owner fills every hook;
// an empty one is skipped (and named by missingHooks()).
struct AccountStatusHooks {
    std::function<ReportedConnection()> connection;
    // Stores the server address read back from the phonebook as the connection's.
    std::function<void(const QString& serverAddress)> storeServerAddress;
    std::function<ReportingAccount()> account;
    // The disconnect procedure; it stops the status and account-check timers.
    std::function<void()> disconnect;
    std::function<void(const QString& text)> setStatusLabel;
    std::function<void(const QString& text)> messageBox; // plain, OK, the application title
    std::function<void(const QString& title, const QString& text)> trayBalloon; // info, 10 s
    std::function<void()> stopUpdateReminder; // stops the `vercheck` timer
};

// The periodic reports of a running client: the status report of an established connection
// (`statuscheck`), the account check with its expiry reminder (`datecheck`) and the update
// reminder after a sign-in that announced a newer client (`vercheck`). Runs on the user-interface
// thread; the posts wait in nested event loops, so other timers may tick inside a handler.
class AccountStatusChecks : public QObject {
    Q_OBJECT

public:
    // The version whose announcement means a newer client exists.
    static constexpr QStringView newerVersion = u"6.1";

    // `onlineLimitCode` is the service's reply to a status report of one computer too many.
    AccountStatusChecks(ServiceRequests& service, DialupPort& dialup, const Language& language,
                        const QString& onlineLimitCode, AccountStatusHooks hooks,
                        QObject* parent = nullptr);

    QStringList missingHooks() const;

    void statuscheckTimer();
    void datecheckTimer();
    void vercheckTimer();

    int expiryReminderCount() const { return m_expiryReminders; }
    int updateReminderCount() const { return m_updateReminders; }
    // Set to 0 whenever a connection comes up or is taken down.
    void resetExpiryReminders() { m_expiryReminders = 0; }
    // Set to 0 by a sign-in that announces a newer client, before `vercheck` starts.
    void resetUpdateReminders() { m_updateReminders = 0; }

private:
    QString text(const char* english, const char* simplified) const;
    bool isConnected(DialHandle handle) const;
    void endConnection(const QString& message);
    void reportStatus();
    void checkAccount();
    void remindOfExpiry(const QString& reply);

    ServiceRequests& m_service;
    DialupPort& m_dialup;
    const Language& m_language;
    const QString m_onlineLimitCode;
    AccountStatusHooks m_hooks;
    // A tick whose post is still waiting is not started again by a tick inside that wait.
    WaitingAction m_reporting;
    WaitingAction m_checking;
    int m_expiryReminders = 0;
    int m_updateReminders = 0;
};

} // namespace vantor
