#pragma once

#include "app/control_server.h"

namespace vantor {

class MainWindowShell;
struct ShellContext;

// What a command from another `vantor` does in this client: after the sign-in, the change of
// line is the hotkey's (the `onechangeline` click), connect and disconnect are clicks of
// `btn_conn` and `btn_disconn` (nothing while the button is disabled, as for the mouse), and
// show is the tray click (`N9Click`). Before the sign-in and the main window's first show only
// show is taken: it brings the sign-in window up. The click runs after the answer has gone, from
// the event loop.
ControlServer::Handler remoteControlHandler(MainWindowShell& shell, ShellContext& context);

} // namespace vantor
