// The vantor program: builds the machine's real ports and the shell's shared state, then runs the
// start-up of the application shell.
#include "app/app_state.h"
#include "app/control_client.h"
#include "app/shell_context.h"
#include "app/shell_startup.h"
#include "app/shell_subsystems.h"
#include "netconf/netconf_journal.h"
#include "netconf/network_configuration.h"
#include "platform/linux/desktop/status_notifier_tray.h"
#include "platform/linux/desktop/x11_hotkey.h"
#include "platform/linux/dialup/linux_dialup.h"
#include "platform/linux/files/durable_journal_file.h"
#include "platform/linux/network/icmp_socket_echo.h"
#include "platform/linux/network/network_privileges_choice.h"
#include "platform/linux/registry/file_registry.h"
#include "platform/linux/registry/registry_directory.h"
#include "platform/linux/secrets/password_protector_factory.h"
#include "platform/linux/system/debug_privilege.h"
#include "platform/linux/system/inert_service_control.h"
#include "platform/linux/system/proc_process_table.h"
#include "platform/linux/system/session_bus.h"
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "service/service_requests.h"
#include "support/atom_table.h"
#include "support/language.h"
#include "support/settings.h"
#include "windows/message_box.h"
#include "windows/url_opener.h"

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // A command for the running client, or a second start while one runs: the running one does
    // it, this one only carries the word across.
    if (const int code = vantor::handOverToRunningClient(arguments); code >= 0)
        return code;

    // Checked before the toolkit starts, so a bad settings file is reported even without a
    // display.
    const vantor::SettingsResult loaded = vantor::loadSettings(arguments);
    if (!loaded.settings) {
        std::fprintf(stderr, "vantor: %s\n", qPrintable(loaded.error));
        return 2;
    }
    const vantor::Settings& settings = *loaded.settings;

    // Once, before any window: notes whether the service host of the L2TP preparation could be
    // ended were it another user's.
    vantor::enableDebugPrivilege();

    // Before anything in the process can reach for a session bus: without one, none is started.
    vantor::preventSessionBusAutolaunch();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantor"));

    vantor::IconvAnsiCodec codec(settings.system.ansiCodepage);
    vantor::OpenccTraditional traditional;
    vantor::FileRegistry registry(vantor::registryDirectory(settings.system.registryDir));
    // Routes and DNS servers a run that died left behind are undone before anything else looks
    // at the route table.
    // The client runs as the user: its TUN interface, routes and DNS changes come from the
    // network broker, unless this process holds the network capabilities itself.
    vantor::SystemNetwork network(settings.system.netdSocket);
    vantor::IpHelperTables& ipTables = network.tables();
    vantor::ResolverControl& resolver = network.resolver();
    vantor::DurableJournalFile networkJournal(vantor::networkJournalPath());
    // Another running instance owns the journal: its changes are live, so they are neither undone
    // nor recorded over; this run then keeps no journal.
    const bool journalOwned = networkJournal.tryLock();
    if (journalOwned)
        vantor::NetconfJournal::recover(networkJournal, ipTables, registry, &resolver);
    else
        std::fprintf(stderr, "vantor: another instance keeps the journal of network changes\n");
    vantor::NetworkConfiguration netconf(ipTables, registry, &resolver,
                                         journalOwned ? &networkJournal : nullptr);
    const std::unique_ptr<vantor::PasswordProtector> passwords = vantor::makePasswordProtector();
    vantor::QtMessageBoxes messages;
    vantor::DesktopUrlOpener opener;
    vantor::IcmpSocketEcho icmp;
    vantor::ProcProcessTable processes;
    vantor::InertServiceControl services;
    // Released before the application, as the X11 layer needs its connection.
    const std::unique_ptr<vantor::GlobalHotkey> hotkey = vantor::makeGlobalHotkey();

    vantor::Language language(traditional);
    vantor::AppState state;
    vantor::ServiceRequests service(settings.hosts, language, codec);
    vantor::ShellContext context{settings,   language, state,  service, registry,
                                 *passwords, messages, opener, *hotkey, vantor::AtomTable::global(),
                                 {}};
    vantor::TunnelDialOptions dialOptions;
    dialOptions.privileges = network.privileges();
    const std::unique_ptr<vantor::LinuxDialup> dialup =
        vantor::makeTunnelLinuxDialup(settings.system.phonebookDir, {}, dialOptions);
    // The settings window's choice for the VPN adapter stays with every later tunnel.
    netconf.dns().setTunnelDnsSink(
        [&dialup](const QStringList& servers) { dialup->setTunnelDns(servers); });
    const std::unique_ptr<vantor::DesktopTray> desktopTray = vantor::makeDesktopTray();
    return vantor::runStartup(context, {&icmp, netconf, processes, services, dialup.get()},
                              desktopTray.get());
}
