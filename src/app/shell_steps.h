#pragma once

#include <QString>
#include <functional>

namespace vantor {

// The steps of the main window's life that other subsystems carry out. The shell calls each at
// its place in the order of creation, first show and close; a step that is not set does nothing.
// A step may throw: the shell catches what each step raises on its own, so one failing step never
// stops the ones after it.
struct ShellSteps {
    // Creation.
    std::function<void()> loadIpHelper;           // the IP helper tables (network tables)
    std::function<void()> createDialupComponents; // connection, statistics, entry editor
    std::function<void()> prepareLineTree;        // one line record per node of vt1
    std::function<void()> reserveRoutes;          // routerlist room for 2000 routes

    // First show.
    std::function<void(const QString& catalogueText)> rebuildAreaBar; // with restore
    std::function<void()> selectFirstArea;    // when rebuilding fails: first area of AreaTxt2
    std::function<void()> clickRestoredArea;  // the title button of the restored area
    std::function<void()> routingModeChanged; // the change handler of routetype
    std::function<void()> rememberLocalDns;   // the local DNS servers before any change

    // Close.
    std::function<void()> storeLastAreaAndLine;    // only after a sign-in
    std::function<void()> stopBatchTest;           // clears the batch-test flag
    std::function<void()> removeRoutes;            // when routes are applied
    std::function<void()> closePreviousConnection; // hang up, delete the dial-up entry
    std::function<void()> destroyDialupComponents; // connection, statistics, entry editor

    // Menus. The disconnect procedure must leave the connected flag cleared.
    std::function<void()> disconnect;
    std::function<void()> openSettings;       // N15, N16
    std::function<void()> openRegistration;   // N11
    std::function<void()> openTopUp;          // N3
    std::function<void()> openPasswordChange; // N4
};

} // namespace vantor
