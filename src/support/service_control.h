#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace vantor {

// The states of a service, numbered as the service managers of the program's first platform
// number them.
enum class ServiceState {
    Unknown = 0,
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

enum class ServiceStartType { Unknown, Automatic, OnDemand, Disabled };

// One service as the machine's service manager lists it.
struct ServiceEntry {
    QString name;
    QString displayName;
    QString executable; // the program file the service runs, as configured; empty when unknown
    ServiceStartType startType = ServiceStartType::Unknown;
    ServiceState state = ServiceState::Unknown;
};

// Port: the machine's service manager. Services are named as the program names them; a layer
// maps the names to its own. Every call answers false, Unknown or nothing on any failure, a
// manager that cannot be reached included; none raises and none shows anything.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;

    // Whether the manager can be reached by this process.
    virtual bool reachable() = 0;
    // Whether the manager knows a service of this name.
    virtual bool exists(const QString& service) = 0;
    // Asks the manager to start the service; true when the request was accepted.
    virtual bool start(const QString& service) = 0;
    virtual bool stop(const QString& service) = 0;
    // Pause and resume; false where the manager has no such control.
    virtual bool pause(const QString& service) = 0;
    virtual bool resume(const QString& service) = 0;
    virtual ServiceState state(const QString& service) = 0;
    virtual bool setStartType(const QString& service, ServiceStartType type) = 0;
    // Every service the manager knows; nothing when it cannot be reached.
    virtual std::optional<QList<ServiceEntry>> list() = 0;
};

} // namespace vantor
