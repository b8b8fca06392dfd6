#pragma once

namespace vantor {

// Whether this process has a session bus to talk to: an address in the environment (other than
// the one preventSessionBusAutolaunch leaves) or the standard socket in the runtime folder.
bool sessionBusConfigured();

// Without a session bus, the first D-Bus user in the process (Qt's accessibility bridge and input
// method plugins through libdbus, GLib for the secret service) would "autolaunch" one on the X11
// display: run dbus-launch, which starts a dbus-daemon that outlives us for the whole X session,
// and wait for it during start-up. Called before the toolkit starts: when no bus is configured,
// points the address at a transport no library supports, so each of them fails at once instead.
void preventSessionBusAutolaunch();

} // namespace vantor
