/*
 * Translates service requests into blocking D-Bus calls to systemd and its answers back into the
 * program's own states. A service name first becomes a unit name. Changes then go to the manager
 * object by that name, while queries have the manager load the unit and read properties from the
 * object path it returns. Failures travel as empty strings, empty paths or invalid variants, which
 * end as false, Unknown or an empty field. The bus connection is the only state held, so nothing
 * is cached between calls.
 */
#include "platform/linux/system/systemd_service_control.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcServices, "vantor.services")

namespace vantor {

namespace {

const QString systemdService = QStringLiteral("org.freedesktop.systemd1");
const QString managerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString managerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString unitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString serviceInterface = QStringLiteral("org.freedesktop.systemd1.Service");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// Start requests return once the job is queued; this bounds a manager that does not answer.
constexpr int callTimeoutMs = 5000;

// The freezer state is tested first because a frozen unit still reports itself active: "active"
// with "frozen" is Paused, "active" with "running" is Running. An empty freezer state, as after a
// failed property read, leaves the decision to the active state.
ServiceState stateOf(const QString& active, const QString& freezer) {
    if (freezer == QLatin1String("frozen"))
        return ServiceState::Paused;
    if (freezer == QLatin1String("freezing"))
        return ServiceState::PausePending;
    if (freezer == QLatin1String("thawing"))
        return ServiceState::ContinuePending;
    if (active == QLatin1String("active") || active == QLatin1String("reloading"))
        return ServiceState::Running;
    if (active == QLatin1String("activating"))
        return ServiceState::StartPending;
    if (active == QLatin1String("deactivating"))
        return ServiceState::StopPending;
    if (active == QLatin1String("inactive") || active == QLatin1String("failed"))
        return ServiceState::Stopped;
    return ServiceState::Unknown;
}

} // namespace

SystemdServiceControl::SystemdServiceControl() : m_bus(QDBusConnection::systemBus()) {}

SystemdServiceControl::SystemdServiceControl(const QDBusConnection& bus) : m_bus(bus) {}

// "vpn" becomes "vpn.service", while "vpn.timer" stays as it is because a dot is taken to mean
// that the type is already given. An empty name fails the pattern, and callers take the empty
// result as a reason to send no request.
QString SystemdServiceControl::unitName(const QString& service) {
    // The characters of unit names; anything else would name no unit (or another object).
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9:_.@\\\\-]{1,250}$"));
    if (!valid.match(service).hasMatch())
        return {};
    return service.contains(u'.') ? service : service + QStringLiteral(".service");
}

// Being connected to the bus is not enough, since a bus can run without systemd on it. A failed
// query yields false through value().
bool SystemdServiceControl::reachable() {
    if (!m_bus.isConnected())
        return false;
    const QDBusConnectionInterface* bus = m_bus.interface();
    return bus && bus->isServiceRegistered(systemdService).value();
}

// Blocks the calling thread for up to callTimeoutMs. A timeout also arrives as an error message,
// so callers need to check only the reply's type.
QDBusMessage SystemdServiceControl::callManager(const QString& method,
                                                const QVariantList& arguments) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(systemdService, managerPath, managerInterface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qCDebug(lcServices) << method << arguments << "refused:" << reply.errorName()
                            << reply.errorMessage();
    return reply;
}

// Success means that the manager accepted the request. For StartUnit and StopUnit that is the
// queued job, not its outcome, which has to be followed through state().
bool SystemdServiceControl::managerCallSucceeds(const QString& method,
                                                const QVariantList& arguments) {
    return callManager(method, arguments).type() == QDBusMessage::ReplyMessage;
}

QString SystemdServiceControl::unitPath(const QString& unit) {
    if (unit.isEmpty() || !m_bus.isConnected())
        return {};
    // LoadUnit also reaches units that are not in memory, such as a stopped service, where GetUnit
    // would fail. It gives a path even for a name without a unit file, which is why exists() goes
    // on to check LoadState.
    const QDBusMessage reply = callManager(QStringLiteral("LoadUnit"), {unit});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

// An invalid variant stands for failure; its toString() is empty, which the callers map to Unknown
// or false.
QVariant SystemdServiceControl::property(const QString& path, const QString& interface,
                                         const QString& name) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(systemdService, path, propertiesInterface, "Get");
    call.setArguments({interface, name});
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Properties.Get wraps the value in a D-Bus variant, so it has to be unpacked once more to
    // reach the value itself.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

bool SystemdServiceControl::exists(const QString& service) {
    const QString path = unitPath(unitName(service));
    if (path.isEmpty())
        return false;
    const QString load = property(path, unitInterface, QStringLiteral("LoadState")).toString();
    return !load.isEmpty() && load != QLatin1String("not-found");
}

bool SystemdServiceControl::start(const QString& service) {
    const QString unit = unitName(service);
    return !unit.isEmpty() &&
           managerCallSucceeds(QStringLiteral("StartUnit"), {unit, QStringLiteral("replace")});
}

bool SystemdServiceControl::stop(const QString& service) {
    const QString unit = unitName(service);
    return !unit.isEmpty() &&
           managerCallSucceeds(QStringLiteral("StopUnit"), {unit, QStringLiteral("replace")});
}

bool SystemdServiceControl::pause(const QString& service) {
    const QString unit = unitName(service);
    return !unit.isEmpty() && managerCallSucceeds(QStringLiteral("FreezeUnit"), {unit});
}

bool SystemdServiceControl::resume(const QString& service) {
    const QString unit = unitName(service);
    return !unit.isEmpty() && managerCallSucceeds(QStringLiteral("ThawUnit"), {unit});
}

ServiceState SystemdServiceControl::stateOfPath(const QString& path) {
    return stateOf(property(path, unitInterface, QStringLiteral("ActiveState")).toString(),
                   property(path, unitInterface, QStringLiteral("FreezerState")).toString());
}

ServiceState SystemdServiceControl::state(const QString& service) {
    const QString path = unitPath(unitName(service));
    return path.isEmpty() ? ServiceState::Unknown : stateOfPath(path);
}

// Prefixes are compared so that "enabled-runtime" and "masked-runtime" count like their permanent
// forms. States not named here, and the empty string of a failed read, give Unknown.
ServiceStartType SystemdServiceControl::startTypeOfPath(const QString& path) {
    const QString state = property(path, unitInterface, QStringLiteral("UnitFileState")).toString();
    if (state.startsWith(QLatin1String("enabled")))
        return ServiceStartType::Automatic;
    if (state.startsWith(QLatin1String("masked")))
        return ServiceStartType::Disabled;
    if (state == QLatin1String("disabled") || state == QLatin1String("static") ||
        state == QLatin1String("indirect") || state == QLatin1String("generated"))
        return ServiceStartType::OnDemand;
    return ServiceStartType::Unknown;
}

QString SystemdServiceControl::executableOfPath(const QString& path) {
    // ExecStart is a(sasbttttuii): the program of each command, its arguments and run details.
    const QVariant value = property(path, serviceInterface, QStringLiteral("ExecStart"));
    // A failed read gives an invalid variant, which cannot convert, so the program stays empty.
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument commands = value.value<QDBusArgument>();
    QString program;
    commands.beginArray();
    if (!commands.atEnd()) {
        QStringList arguments;
        bool ignoreFailure = false;
        qulonglong startRealtime = 0, startMonotonic = 0, exitRealtime = 0, exitMonotonic = 0;
        uint pid = 0;
        int code = 0, status = 0;
        commands.beginStructure();
        // Only the first command's program is wanted, but the fields must be read in the order and
        // with the types of the signature, so the rest go into throwaway variables.
        commands >> program >> arguments >> ignoreFailure >> startRealtime >> startMonotonic >>
            exitRealtime >> exitMonotonic >> pid >> code >> status;
        commands.endStructure();
    }
    return program;
}

// Changes the unit file's state on disk and leaves a running service running. Each case needs both
// of its steps to succeed before the reload is sent.
bool SystemdServiceControl::setStartType(const QString& service, ServiceStartType type) {
    const QString unit = unitName(service);
    if (unit.isEmpty() || !m_bus.isConnected())
        return false;
    // The unit file methods take an array of names, so even a single unit is passed as a list.
    const QStringList units{unit};
    bool done = false;
    switch (type) {
    case ServiceStartType::Automatic:
        // Unmasking comes first because a masked unit cannot be enabled. The first false makes the
        // change persistent instead of lasting until reboot; the last one, for enabling, means
        // existing links are not replaced.
        done = managerCallSucceeds(QStringLiteral("UnmaskUnitFiles"), {units, false}) &&
               managerCallSucceeds(QStringLiteral("EnableUnitFiles"), {units, false, false});
        break;
    case ServiceStartType::OnDemand:
        // Disabled units still start when asked.
        done = managerCallSucceeds(QStringLiteral("UnmaskUnitFiles"), {units, false}) &&
               managerCallSucceeds(QStringLiteral("DisableUnitFiles"), {units, false});
        break;
    case ServiceStartType::Disabled:
        // Disabling removes the links that start the unit at boot; masking then also blocks starts
        // on request.
        done = managerCallSucceeds(QStringLiteral("DisableUnitFiles"), {units, false}) &&
               managerCallSucceeds(QStringLiteral("MaskUnitFiles"), {units, false, false});
        break;
    case ServiceStartType::Unknown:
        return false;
    }
    // The manager works from unit files it has already loaded, so it is told to read them again
    // after the change.
    return done && managerCallSucceeds(QStringLiteral("Reload"), {});
}

// Returns nullopt when systemd could not be asked, as opposed to an empty list when it names no
// services. ListUnits covers units the manager has in memory, so an installed service that is not
// loaded does not appear.
std::optional<QList<ServiceEntry>> SystemdServiceControl::list() {
    if (!m_bus.isConnected())
        return std::nullopt;
    const QDBusMessage reply = callManager(QStringLiteral("ListUnits"), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // a(ssssssouso): name, description, load, active and sub state, followed unit, object path,
    // job id, type and path.
    const QDBusArgument units = reply.arguments().constFirst().value<QDBusArgument>();
    QList<ServiceEntry> services;
    units.beginArray();
    while (!units.atEnd()) {
        QString name, description, load, active, sub, following, jobType;
        QDBusObjectPath path, jobPath;
        uint jobId = 0;
        units.beginStructure();
        units >> name >> description >> load >> active >> sub >> following >> path >> jobId >>
            jobType >> jobPath;
        units.endStructure();
        // Skipped only after the whole structure has been read, which leaves the cursor at the
        // next unit.
        if (!name.endsWith(QLatin1String(".service")))
            continue;
        ServiceEntry entry;
        entry.name = name;
        entry.displayName = description;
        // The row already holds the active state, but the freezer state, start type and program
        // each take a call of their own. A list of 100 services therefore costs 301 blocking
        // calls, and a unit that vanishes meanwhile just gets empty or Unknown fields.
        entry.state = stateOf(
            active,
            property(path.path(), unitInterface, QStringLiteral("FreezerState")).toString());
        entry.startType = startTypeOfPath(path.path());
        entry.executable = executableOfPath(path.path());
        services.append(entry);
    }
    units.endArray();
    return services;
}

} // namespace vantor
