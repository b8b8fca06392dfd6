#pragma once

#include "app/shell_subsystem.h"

namespace vantor {

class NetworkConfiguration;
class Tfrmmain;
struct ConnectionRecord;
struct ShellContext;

// The network configuration in the main window: loads the IP helper tables at creation, gives
// routerlist its room, prepares the bypass route at first show before the local DNS servers are
// remembered, and removes the applied routes at close (the connection record says whether they
// are applied).
class NetconfSubsystem : public ShellSubsystem {
    Q_OBJECT

public:
    NetconfSubsystem(ShellContext& context, Tfrmmain& window, NetworkConfiguration& netconf,
                     ConnectionRecord& connection);

    void declareSteps(ShellStepTable& steps) override;

private:
    ShellContext& m_context;
    Tfrmmain& m_window;
    NetworkConfiguration& m_netconf;
    ConnectionRecord& m_connection;
};

} // namespace vantor
