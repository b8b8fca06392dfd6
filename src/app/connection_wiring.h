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
struct ConnectionRecord;
struct RuntimeSettings;
struct ShellContext;

// What the connection controller is built from: the window's controls and timers, the ports,
// and the subsystems it asks (catalogue, network configuration, tray).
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

// The controller with every hook filled and the window's buttons, menus and timers connected to
// its handlers; a child of `owner`.
std::unique_ptr<ConnectionController> makeConnectionController(const ConnectionParts& parts,
                                                               QObject* owner);

// The international dialing code of the user's locale (86 for China), 0 when unknown.
unsigned localeCountryCode();

} // namespace vantor
