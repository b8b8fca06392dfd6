#pragma once

#include <QLatin1String>
#include <array>

namespace vantor {

// The steps of the main window's life that a subsystem carries out, in the order the shell runs
// them within each phase. The shell's own steps (caption, sign-in, tray icon, hint timing, check
// keys, line label, pages, hotkey release, route files, exit) are not listed: the shell does them.
enum class ShellStep {
    // Creation, around the sign-in.
    LoadIpHelper,           // the IP helper tables (network configuration)
    CreateDialupComponents, // connection, statistics, entry editor (connection)
    PrepareLineTree,        // one line record per node of vt1 (catalogue)
    ReserveRoutes,          // routerlist room for 2000 routes (network configuration)
    CreateSettingsWindow,   // hidden; loads the preferences, registers the hotkey (settings)

    // First show.
    RebuildAreaBar,     // with restore, from the sign-in's catalogue text (catalogue)
    SelectFirstArea,    // when rebuilding fails: the first area of AreaTxt2 (catalogue)
    ClickRestoredArea,  // the title button of the restored area (catalogue)
    RoutingModeChanged, // the change handler of routetype (network configuration)
    RememberLocalDns,   // the local DNS servers before any change (network configuration)

    // Close.
    StoreLastAreaAndLine,    // only after a sign-in (catalogue)
    StopBatchTest,           // clears the batch-test flag (catalogue)
    RemoveRoutes,            // when routes are applied (network configuration)
    ClosePreviousConnection, // hang up, delete the dial-up entry (connection)
    DestroyDialupComponents, // connection, statistics, entry editor (connection)

    // Menu commands.
    Disconnect,         // N7 while connected; must leave the connected flag cleared (connection)
    OpenSettings,       // N15, N16 (settings window)
    OpenRegistration,   // N11 (account windows)
    OpenTopUp,          // N3 (account windows)
    OpenPasswordChange, // N4 (account windows)
};

inline constexpr int shellStepCount = int(ShellStep::OpenPasswordChange) + 1;

// Every step, in the order above.
std::array<ShellStep, shellStepCount> allShellSteps();

// The name the step log and the messages use ("removeRoutes").
QLatin1String shellStepName(ShellStep step);

} // namespace vantor
