#pragma once

#include <QIcon>
#include <QString>

namespace vantor {

// What the tray icon shows of the connection.
enum class TrayState { Idle, Dialing, Connected };

// The icon's name in the hicolor theme ("vantor-idle", "vantor-dialing", "vantor-connected").
QString trayStateIconName(TrayState state);
// The installed icon of the theme when there is one, else the same drawn here.
QIcon trayStateIcon(TrayState state);

// Dialing covers the whole of a change of line: from the hang-up of the old line, through the
// waits, to the new dial's end. The connect button is off from the start of a connect until the
// link is idle again; the cooldown of a one-key change runs from its hang-up.
TrayState trayStateOf(bool connected, bool connectEnabled, bool changing);

} // namespace vantor
