#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace vantor {

// What another `vantor` of the same user can ask the running one to do: each is what a control
// of the running client does (the hotkey, btn_conn, btn_disconn, the tray click).
enum class ControlCommand { ChangeLine, Connect, Disconnect, Show };

// The word of a command on the control socket ("change-line", ...), and back; none for any other.
QByteArray controlCommandWord(ControlCommand command);
std::optional<ControlCommand> controlCommandFromWord(const QByteArray& word);

// The command the program's arguments ask for (--change-line, --connect, --disconnect, --show);
// none when they ask for none.
std::optional<ControlCommand> controlCommandFromArguments(const QStringList& arguments);

// The control socket of this user's running client: "vantor-control" in $XDG_RUNTIME_DIR; empty
// when that folder is not set (or not absolute), as then there is no private place for it.
QString controlSocketPath();

} // namespace vantor
