#include "app/netconf_wiring.h"

#include "app/main_window.h"
#include "app/main_window_shell.h"
#include "app/shell_context.h"
#include "netconf/network_configuration.h"

#include <QComboBox>

namespace vantor {

NetconfWiring::NetconfWiring(ShellContext& context, MainWindowShell& shell) : QObject(&shell) {
    NetworkConfiguration* netconf = context.netconf;
    if (!netconf)
        return;
    QComboBox* routetype = shell.window().controls().routetype;
    ShellSteps& steps = shell.steps();
    steps.loadIpHelper = [netconf] { netconf->loadIpHelper(); };
    steps.reserveRoutes = [netconf] { netconf->routes().reserveRoutes(); };
    steps.routingModeChanged = [netconf, routetype, &context] {
        netconf->routes().routetypeChange(routetype->currentIndex(), context.results.bypassAddress);
    };
    steps.rememberLocalDns = [netconf] { netconf->dns().getlocaldns(); };
    steps.removeRoutes = [netconf, &context] {
        removeAppliedRoutes(netconf->routes(), context.routesApplied);
        // The run ends cleanly: DNS servers chosen in the settings stay in the system.
        netconf->keepDnsChanges();
    };
}

NetconfWiring& wireNetconf(ShellContext& context, MainWindowShell& shell) {
    return *new NetconfWiring(context, shell);
}

} // namespace vantor
