#pragma once

#include <QObject>

namespace vantor {

class MainWindowShell;
class NetworkConfiguration;
struct ShellContext;

// The network configuration in the main window: loads the IP helper tables at creation, gives
// routerlist its room, prepares the bypass route at first show before the local DNS servers are
// remembered, and removes applied routes at close. Owned by the shell; does nothing when the
// context has no network configuration.
class NetconfWiring : public QObject {
    Q_OBJECT

public:
    NetconfWiring(ShellContext& context, MainWindowShell& shell);
};

// Creates the wiring as a child of the shell; call before the shell's FormCreate.
NetconfWiring& wireNetconf(ShellContext& context, MainWindowShell& shell);

} // namespace vantor
