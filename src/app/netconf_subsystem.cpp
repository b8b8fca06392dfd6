#include "app/netconf_subsystem.h"

#include "app/main_window.h"
#include "app/shell_context.h"
#include "app/shell_step_table.h"
#include "netconf/network_configuration.h"
#include "vpn/connection_record.h"

#include <QComboBox>

namespace vantor {

NetconfSubsystem::NetconfSubsystem(ShellContext& context, Tfrmmain& window,
                                   NetworkConfiguration& netconf, ConnectionRecord& connection)
    : ShellSubsystem(QStringLiteral("network configuration")), m_context(context), m_window(window),
      m_netconf(netconf), m_connection(connection) {}

void NetconfSubsystem::declareSteps(ShellStepTable& steps) {
    const QString owner = name();
    NetworkConfiguration& netconf = m_netconf;
    steps.declare(ShellStep::LoadIpHelper, owner, [&netconf] { netconf.loadIpHelper(); });
    steps.declare(ShellStep::ReserveRoutes, owner,
                  [&netconf] { netconf.routes().reserveRoutes(); });
    steps.declare(ShellStep::RoutingModeChanged, owner, [this] {
        m_netconf.routes().routetypeChange(m_window.controls().routetype->currentIndex(),
                                           m_context.results.bypassAddress);
    });
    steps.declare(ShellStep::RememberLocalDns, owner, [&netconf] { netconf.dns().getlocaldns(); });
    steps.declare(ShellStep::RemoveRoutes, owner, [this] {
        removeAppliedRoutes(m_netconf.routes(), m_connection.routesApplied);
        // The run ends cleanly: the DNS servers chosen in the settings stay in the registry for the
        // next run. Through the broker a live change lasts only as long as the connection that
        // made it: no member of its group can leave an adapter's servers set for the machine.
        m_netconf.keepDnsChanges();
    });
}

} // namespace vantor
