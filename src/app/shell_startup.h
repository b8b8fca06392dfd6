#pragma once

namespace vantor {

class DesktopTray;
class MainWindowShell;
struct ShellContext;
struct SubsystemParts;

// The start-up after the toolkit and the machine's ports exist, in the program's order: the main
// window with its subsystems, whose creation runs the sign-in (without one the process ends there,
// exit code 0); the second sign-in window that applies the stored preferences again; the other
// windows, hidden; then the message loop, which shows the main window. Returns the loop's exit
// code.
// `desktop`, when given, carries the tray icon and the balloons where the toolkit's tray icon
// cannot (a tray host that came late, no tray at all).
int runStartup(ShellContext& context, const SubsystemParts& parts, DesktopTray* desktop = nullptr);

// The windows created hidden at start, after the second sign-in window: the speed test, the
// three account windows, the update prompt and the settings window (whose creation loads the
// runtime settings and registers the hotkey through shell.hotkey()). Each arrives with its own
// subsystem; until then there is nothing to create.
void createHiddenWindows(ShellContext& context, MainWindowShell& shell);

} // namespace vantor
