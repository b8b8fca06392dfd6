#pragma once

#include "support/service_control.h"

#include <QDBusConnection>
#include <QString>
#include <QVariant>

class QDBusMessage;

namespace vantor {

// The service manager of a Linux machine: systemd, over its D-Bus interface on the system bus. A
// service name without a dot is the unit "<name>.service"; a name with characters no unit name
// has is unknown. Start and stop are queued as jobs that replace conflicting ones; pause and
// resume are the freezing of the unit's processes; start types are the enabled, disabled and
// masked states of the unit file. Without a system bus, or without systemd on it, every call
// fails quietly.
class SystemdServiceControl final : public ServiceControl {
public:
    // The machine's system bus.
    SystemdServiceControl();
    // Another bus, for a bus of the caller's own.
    explicit SystemdServiceControl(const QDBusConnection& bus);

    bool reachable() override;
    bool exists(const QString& service) override;
    bool start(const QString& service) override;
    bool stop(const QString& service) override;
    bool pause(const QString& service) override;
    bool resume(const QString& service) override;
    ServiceState state(const QString& service) override;
    bool setStartType(const QString& service, ServiceStartType type) override;
    std::optional<QList<ServiceEntry>> list() override;

    // The unit of a service name; empty for a name that cannot be one.
    static QString unitName(const QString& service);

private:
    // A method of the manager object; the reply, an error reply on failure.
    QDBusMessage callManager(const QString& method, const QVariantList& arguments);
    bool managerCallSucceeds(const QString& method, const QVariantList& arguments);
    // The object path of a loaded unit (loading it when needed); empty on failure.
    QString unitPath(const QString& unit);
    QVariant property(const QString& path, const QString& interface, const QString& name);
    ServiceState stateOfPath(const QString& path);
    ServiceStartType startTypeOfPath(const QString& path);
    QString executableOfPath(const QString& path);

    QDBusConnection m_bus;
};

} // namespace vantor
