#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace vantor {

class BrowserCleanup;
class CatalogueSubsystem;
class ConnectionController;
class DialupPort;
class L2tpPreparation;
class MainWindowShell;
class NetworkConfiguration;
class Tfrmmain;
class WindowConnectionServices;
class WindowConnectionView;
struct ConnectionRecord;
struct RuntimeSettings;
struct ShellContext;

// What the window's connection is built from: the window, the ports, and the subsystems the
// connection asks (catalogue, network configuration, tray).
struct ConnectionParts {
    ShellContext& context;
    Tfrmmain& window;
    DialupPort& dialup;
    ConnectionRecord& record;
    RuntimeSettings& runtime;
    L2tpPreparation& l2tp;
    BrowserCleanup& cleanup;
    CatalogueSubsystem& catalogue;
    NetworkConfiguration& netconf;
    MainWindowShell& shell;
    std::function<void()> resetExpiryReminders;
};

// The connection core shown in the main window. The controller goes first, before what it uses.
struct WindowConnection {
    std::unique_ptr<WindowConnectionView> view;
    std::unique_ptr<WindowConnectionServices> services;
    std::unique_ptr<ConnectionController> controller;
};

// The core over the window's controls, its timers running their handlers, and the window's
// buttons and menus connected to its handlers in the context of `owner`.
WindowConnection makeWindowConnection(const ConnectionParts& parts, QObject* owner);

} // namespace vantor
