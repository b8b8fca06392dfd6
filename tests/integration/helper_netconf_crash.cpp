// Child process of tst_netconf_crash, run in the test's network namespace with the registry and
// data folders of the test (VANTOR_REGISTRY_DIR, XDG_DATA_HOME).
//   change BYPASS  adds the bypass route through the LAN gateway and writes the local adapter's
//                  DNS servers, prints "ready" and waits to be killed
//   start          what the program does first at start: undoes a dead run's changes, prints
//                  "removed=N restored=M"

#include "netconf/netconf_journal.h"
#include "netconf/network_configuration.h"
#include "platform/linux/files/durable_journal_file.h"
#include "platform/linux/network/netlink_ip_tables.h"
#include "platform/linux/registry/file_registry.h"
#include "platform/linux/registry/registry_directory.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

using namespace vantor;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2)
        return 2;
    NetlinkIpTables tables;
    FileRegistry registry(registryDirectory(QString()));
    DurableJournalFile journal(networkJournalPath());
    if (!journal.tryLock()) {
        std::printf("locked\n");
        return 3;
    }

    if (arguments.at(1) == u"start") {
        const NetconfJournal::Recovery recovery =
            NetconfJournal::recover(journal, tables, registry, nullptr);
        std::printf("removed=%d restored=%d\n", recovery.routesRemoved, recovery.dnsRestored);
        return recovery.error.isEmpty() ? 0 : 1;
    }
    if (arguments.at(1) == u"change" && arguments.size() == 3) {
        NetworkConfiguration netconf(tables, registry, nullptr, &journal);
        netconf.routes().reserveRoutes();
        if (!netconf.routes().prepareGlobalRoutes(arguments.at(2)))
            return 1;
        bool applied = false;
        applyRoutesOnce(netconf.routes(), applied);
        netconf.dns().setlocaldns(QStringLiteral("8.8.8.8,8.8.4.4"));
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    return 2;
}
