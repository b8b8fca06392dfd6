#include "app/shell_subsystems.h"

#include "app/account_subsystem.h"
#include "app/catalogue_subsystem.h"
#include "app/connection_subsystem.h"
#include "app/main_window_shell.h"
#include "app/netconf_subsystem.h"

namespace vantor {

void createSubsystems(MainWindowShell& shell, ShellContext& context, const SubsystemParts& parts) {
    Tfrmmain& window = shell.window();
    auto& connection = shell.adopt(
        new ConnectionSubsystem(context, window, parts.processes, parts.services, parts.dialup));
    shell.adopt(new NetconfSubsystem(context, window, parts.netconf, connection.record()));
    auto& catalogue = shell.adopt(new CatalogueSubsystem(context, window, parts.icmp));
    connection.attach(catalogue, parts.netconf, shell);
    shell.adopt(new AccountSubsystem(context, shell, connection, parts.netconf, parts.dialup));
}

} // namespace vantor
