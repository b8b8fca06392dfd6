#include "platform/linux/system/session_bus.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

namespace vantor {

namespace {
// libdbus and GLib both refuse an address of an unknown transport without trying anything else.
constexpr char NoBusAddress[] = "disabled:";
} // namespace

bool sessionBusConfigured() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address != NoBusAddress;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

void preventSessionBusAutolaunch() {
    if (!sessionBusConfigured())
        qputenv("DBUS_SESSION_BUS_ADDRESS", NoBusAddress);
}

} // namespace vantor
