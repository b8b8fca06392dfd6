// The DNS settings of the local and the VPN adapter in a registry hive: the adapter searches over
// the adapter list, reading, setting and restoring with static and DHCP lists, the resolver
// service, and the journal that undoes a dead run's changes.

#include "netconf/address_text.h"
#include "netconf/network_configuration.h"
#include "platform/linux/files/durable_journal_file.h"
#include "platform/linux/registry/file_registry.h"
#include "support/fake_ip_tables.h"
#include "support/registry_accessor.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vantor;
using vantor::test::FakeIpTables;
using vantor::test::RecordingResolver;

namespace {

// The braces are part of the name: it goes unchanged into adapterSettingsKey and comes back from
// the adapter searches. Two different names let a test show that a write for one adapter left the
// other one alone.
const QString LocalAdapter = QStringLiteral("{11111111-1111-1111-1111-111111111111}");
const QString VpnAdapter = QStringLiteral("{22222222-2222-2222-2222-222222222222}");

AdapterRow adapterRow(const QString& name, const QString& interfaceName, const QString& address,
                      const QString& gateway) {
    AdapterRow row;
    row.adapterName = name;
    row.description = interfaceName;
    row.interfaceType = 6;
    row.addresses << AdapterAddress{address, QStringLiteral("255.255.255.0")};
    if (!gateway.isEmpty())
        row.gateways << gateway;
    return row;
}

// Two adapters: the LAN one with the gateway 192.168.1.1 and the VPN one with 10.8.0.6.
struct Lab {
    // Members are initialised in the order they are declared. The directory comes first because
    // the registry and the journal take their paths from it, and netconf comes last because it is
    // given the tables, the registry, the resolver and the journal, which must exist before it and
    // are destroyed after it.
    QTemporaryDir dir;
    FakeIpTables tables;
    FileRegistry registry{dir.path()};
    RecordingResolver resolver;
    DurableJournalFile journal{dir.filePath(QStringLiteral("journal.json"))};
    QString clientAddress;
    NetworkConfiguration netconf{tables, registry, &resolver, &journal};

    // With prepared set to false the route entries are reserved, but the first one gets no
    // gateway. reserveRoutes has to run before routerlist[0] is written.
    explicit Lab(bool prepared = true) {
        resolver.running = false;
        tables.adapterTable.rows << adapterRow(LocalAdapter, QStringLiteral("eth0"),
                                               QStringLiteral("192.168.1.2"),
                                               QStringLiteral("192.168.1.1"))
                                 << adapterRow(VpnAdapter, QStringLiteral("vpn0"),
                                               QStringLiteral("10.8.0.6"), {});
        // Only the LAN row gets a DNS server. It is the list getlocaldns falls back to when no
        // static NameServer value has been written.
        tables.adapterTable.rows[0].dnsServers << QStringLiteral("192.168.1.53");
        netconf.routes().reserveRoutes();
        if (prepared)
            netconf.routes().routerlist[0] = {QStringLiteral("203.0.113.7"),
                                              QStringLiteral("255.255.255.255"),
                                              QStringLiteral("192.168.1.1")};
        // The address is read when the source is asked, not here, so a test plays a connection
        // coming up by assigning clientAddress later. The lambda holds the address of this Lab,
        // which therefore has to stay where it was built.
        netconf.dns().setClientAddressSource([this] { return clientAddress; });
    }

    // Nothing returned means the value does not exist, while an empty text means it exists and is
    // empty. The tests depend on the difference: an adapter never written gives nullopt, one put
    // back to DHCP gives an empty text.
    std::optional<QString> nameServer(const QString& adapter) const {
        const std::optional<RegistryValue> value = registry.value(
            RegistryRoot::LocalMachine, adapterSettingsKey(adapter), QStringLiteral("NameServer"));
        return value ? std::optional<QString>(value->text) : std::nullopt;
    }

    // Writes past DnsSettings, so neither the changed flag nor the journal learns of it. It serves
    // both for a value that was there before the run and for a change made by another program.
    void setNameServer(const QString& adapter, const QString& list) {
        registry.createKey(RegistryRoot::LocalMachine, adapterSettingsKey(adapter));
        registry.setValue(RegistryRoot::LocalMachine, adapterSettingsKey(adapter),
                          QStringLiteral("NameServer"), RegistryValue::string(list));
    }

    // What the settings window does to restore the servers saved at first show.
    void restore() {
        // Nothing is written unless setlocaldns has marked a change before. A saved DHCP list is
        // not written back as addresses: the text "aa" is passed instead, which leaves NameServer
        // empty. With kind None neither branch runs, even when the changed flag is set.
        DnsSettings& dns = netconf.dns();
        if (!dns.dnsChanged())
            return;
        if (dns.savedDnsKind() == DnsSettings::SavedKind::Static)
            dns.setlocaldns(dns.savedDnsList());
        else if (dns.savedDnsKind() == DnsSettings::SavedKind::Dhcp)
            dns.setlocaldns(QStringLiteral("aa"));
    }
};

// Gives the real adapter text for rows named {A1}, {A2} and so on in the order of the addresses,
// so the search is tested on what IpHelperText prints and not on lines written by hand.
QStringList adapterLines(const QStringList& firstAddresses) {
    FakeIpTables tables;
    int index = 0;
    for (const QString& address : firstAddresses) {
        ++index;
        tables.adapterTable.rows << adapterRow(QStringLiteral("{A%1}").arg(index),
                                               QStringLiteral("if%1").arg(index), address, {});
    }
    QStringList lines;
    IpHelperText(tables).adapterList(&lines);
    return lines;
}

} // namespace

class TestNetconfDns : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void vpnAdapterSearch_data();
    void vpnAdapterSearch();
    void localAdapterSearch();
    void staticListSavedAndRestored();
    void dhcpListSavedAndRestored();
    void chosenListConnectedAndNot();
    void chosenListStaysWithTheTunnel_data();
    void chosenListStaysWithTheTunnel();
    void restoreWithoutChangeWritesNothing();
    void routingNotPrepared();
    void noAdapterCarriesTheGateway();
    void emptyGatewayEndsWithoutEffect();
    void resolverToldWhenRunning();
    void journalKeepsTheFirstPreviousValue();
    void journalUndoneAtNextStart();
    void damagedJournalIsDropped();
    void cleanEndKeepsTheChoice();
};

void TestNetconfDns::vpnAdapterSearch_data() {
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("clientAddress");
    QTest::addColumn<QString>("adapter");
    QTest::newRow("10.0.0.1 first") << QStringList{"10.0.0.1", "10.0.0.12"} << "10.0.0.1"
                                    << "{A1}";
    // The test is a containment, so 10.0.0.12 contains 10.0.0.1.
    QTest::newRow("10.0.0.12 first") << QStringList{"10.0.0.12", "10.0.0.1"} << "10.0.0.1"
                                     << "{A1}";
    QTest::newRow("no match") << QStringList{"10.0.0.12"} << "10.0.0.2"
                              << "";
    // An empty text is contained in any line, so without a rule of its own an empty client address
    // would pick the first adapter instead of none.
    QTest::newRow("no connection") << QStringList{"10.0.0.12"} << ""
                                   << "";
}

void TestNetconfDns::vpnAdapterSearch() {
    QFETCH(QStringList, addresses);
    QFETCH(QString, clientAddress);
    QFETCH(QString, adapter);
    QCOMPARE(DnsSettings::vpnAdapterName(adapterLines(addresses), clientAddress), adapter);
}

void TestNetconfDns::localAdapterSearch() {
    Lab lab;
    QStringList lines;
    lab.netconf.text().adapterList(&lines);
    // The gateway stands in the second line of an adapter's block and the name in the line above
    // it, which is why the search steps back one line from its match. An unknown gateway gives an
    // empty name, while nullopt is kept for a match with no line above.
    QCOMPARE(DnsSettings::localAdapterName(lines, QStringLiteral("192.168.1.1")), LocalAdapter);
    QCOMPARE(DnsSettings::localAdapterName(lines, QStringLiteral("192.168.9.1")), QString());
    // An empty gateway matches the first name line, which has nothing above it.
    QCOMPARE(DnsSettings::localAdapterName(lines, QString()), std::nullopt);
}

void TestNetconfDns::staticListSavedAndRestored() {
    Lab lab;
    lab.setNameServer(LocalAdapter, QStringLiteral("10.0.0.53"));
    lab.netconf.dns().getlocaldns();
    QCOMPARE(lab.netconf.dns().savedDnsList(), QStringLiteral("10.0.0.53"));
    QCOMPARE(lab.netconf.dns().savedDnsKind(), DnsSettings::SavedKind::Static);

    lab.netconf.dns().setlocaldns(QStringLiteral("8.8.8.8,8.8.4.4"));
    QCOMPARE(lab.nameServer(LocalAdapter), QStringLiteral("8.8.8.8,8.8.4.4"));
    lab.restore();
    QCOMPARE(lab.nameServer(LocalAdapter), QStringLiteral("10.0.0.53"));
}

void TestNetconfDns::dhcpListSavedAndRestored() {
    Lab lab;
    // No NameServer value was written in this test, so the saved list comes from DhcpNameServer
    // and the kind becomes Dhcp.
    lab.netconf.dns().getlocaldns();
    // "DhcpNameServer" is the resolver's list for the interface, taken from the system.
    QCOMPARE(lab.registry
                 .value(RegistryRoot::LocalMachine, adapterSettingsKey(LocalAdapter),
                        QStringLiteral("DhcpNameServer"))
                 ->text,
             QStringLiteral("192.168.1.53"));
    QCOMPARE(lab.netconf.dns().savedDnsList(), QStringLiteral("192.168.1.53"));
    QCOMPARE(lab.netconf.dns().savedDnsKind(), DnsSettings::SavedKind::Dhcp);

    lab.netconf.dns().setlocaldns(QStringLiteral("8.8.8.8,8.8.4.4"));
    lab.restore();
    // The value must be present and empty: a missing value would be nullopt, which does not
    // compare equal to an empty QString.
    QCOMPARE(lab.nameServer(LocalAdapter), QString());
}

void TestNetconfDns::chosenListConnectedAndNot() {
    Lab lab;
    const QString google = QStringLiteral("8.8.8.8,8.8.4.4");
    lab.netconf.dns().setlocaldns(google);
    lab.netconf.dns().setvpndns(google);
    QCOMPARE(lab.nameServer(LocalAdapter), google);
    // Without a client address the VPN adapter cannot be found, so its value is not even created.
    // The same call after the address is set reaches the row with 10.8.0.6.
    QCOMPARE(lab.nameServer(VpnAdapter), std::nullopt);
    QVERIFY(lab.netconf.dns().dnsChanged());

    lab.clientAddress = QStringLiteral("10.8.0.6");
    lab.netconf.dns().setvpndns(google);
    QCOMPARE(lab.nameServer(VpnAdapter), google);
}

void TestNetconfDns::chosenListStaysWithTheTunnel_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("list");
    // One entry for each call of the sink, with the servers joined by commas. An empty list
    // therefore means that the sink was not called at all; a call with no servers would have left
    // one empty text.
    QTest::addColumn<QStringList>("told");
    QTest::newRow("connected: the dial-up layer keeps it for every later tunnel")
        << true << "8.8.8.8,8.8.4.4" << QStringList{"8.8.8.8,8.8.4.4"};
    // The blank after the comma is gone in the expected text, so the sink receives bare addresses.
    QTest::newRow("connected, spaces after the commas")
        << true << "208.67.222.222, 208.67.220.220" << QStringList{"208.67.222.222,208.67.220.220"};
    // As on Windows, where no VPN adapter is found nothing is written for it.
    QTest::newRow("not connected: no VPN adapter, nothing kept")
        << false << "8.8.8.8,8.8.4.4" << QStringList{};
    QTest::newRow("connected, not a list of addresses: nothing kept")
        << true << "dns.example" << QStringList{};
}

// What the settings window writes for the VPN adapter reaches the dial-up layer, which puts it
// on each new tunnel after a line change or redial.
void TestNetconfDns::chosenListStaysWithTheTunnel() {
    QFETCH(bool, connected);
    QFETCH(QString, list);
    QFETCH(QStringList, told);
    Lab lab;
    QStringList sink;
    // The sink has to be in place before setvpndns, which is the call that reaches it. Joining
    // without blanks makes a blank left on a server show up in the comparison.
    lab.netconf.dns().setTunnelDnsSink(
        [&sink](const QStringList& servers) { sink << servers.join(u','); });
    if (connected)
        lab.clientAddress = QStringLiteral("10.8.0.6");
    lab.netconf.dns().setlocaldns(list);
    lab.netconf.dns().setvpndns(list);
    QCOMPARE(sink, told);
}

void TestNetconfDns::restoreWithoutChangeWritesNothing() {
    Lab lab;
    lab.setNameServer(LocalAdapter, QStringLiteral("10.0.0.53"));
    lab.netconf.dns().getlocaldns();
    lab.setNameServer(LocalAdapter, QStringLiteral("1.1.1.1")); // changed by someone else
    lab.restore();
    QCOMPARE(lab.nameServer(LocalAdapter), QStringLiteral("1.1.1.1"));
}

void TestNetconfDns::routingNotPrepared() {
    // Reading and setting both depend on the gateway of the first route entry. As it was never
    // filled in, nothing is saved, the static value survives and no change is marked.
    Lab lab(false);
    lab.setNameServer(LocalAdapter, QStringLiteral("10.0.0.53"));
    lab.netconf.dns().getlocaldns();
    lab.netconf.dns().setlocaldns(QStringLiteral("8.8.8.8"));
    QCOMPARE(lab.netconf.dns().savedDnsKind(), DnsSettings::SavedKind::None);
    QCOMPARE(lab.nameServer(LocalAdapter), QStringLiteral("10.0.0.53"));
    QVERIFY(!lab.netconf.dns().dnsChanged());
}

void TestNetconfDns::noAdapterCarriesTheGateway() {
    Lab lab;
    // A gateway is known here, but neither row has it. Nothing is saved or written, yet the change
    // is marked, unlike with an empty gateway. A later restore still writes nothing because the
    // saved kind is None.
    lab.netconf.routes().routerlist[0].gateway = QStringLiteral("172.16.0.1");
    lab.netconf.dns().getlocaldns();
    QCOMPARE(lab.netconf.dns().savedDnsKind(), DnsSettings::SavedKind::None);
    lab.netconf.dns().setlocaldns(QStringLiteral("8.8.8.8"));
    QCOMPARE(lab.nameServer(LocalAdapter), std::nullopt);
    QVERIFY(lab.netconf.dns().dnsChanged());
}

void TestNetconfDns::emptyGatewayEndsWithoutEffect() {
    Lab lab;
    lab.netconf.routes().routerlist[0].gateway.clear();
    lab.netconf.dns().setlocaldns(QStringLiteral("8.8.8.8"));
    QVERIFY(!lab.netconf.dns().dnsChanged());
    // Checking the key is stronger than checking the value: the call has to end before it creates
    // anything in the registry.
    QVERIFY(!lab.registry.keyExists(RegistryRoot::LocalMachine, adapterSettingsKey(LocalAdapter)));
}

void TestNetconfDns::resolverToldWhenRunning() {
    Lab lab;
    lab.resolver.running = true;
    // The typed list has a blank after the comma, while the recorded command has the two addresses
    // as separate words. The interface is named eth0, the row's description, and not by its name
    // in braces. The text "aa" turns into the revert, so three calls leave two commands.
    lab.netconf.dns().setlocaldns(QStringLiteral("8.8.8.8, 8.8.4.4"));
    lab.netconf.dns().setlocaldns(QStringLiteral("aa"));
    // A typed list that is not only addresses is stored as typed but never given to the command.
    lab.netconf.dns().setlocaldns(QStringLiteral("--help,8.8.8.8"));
    QCOMPARE(lab.nameServer(LocalAdapter), QStringLiteral("--help,8.8.8.8"));
    QCOMPARE(lab.resolver.calls, (QStringList{QStringLiteral("dns eth0 8.8.8.8 8.8.4.4"),
                                              QStringLiteral("revert eth0")}));
}

void TestNetconfDns::journalKeepsTheFirstPreviousValue() {
    Lab lab;
    lab.setNameServer(LocalAdapter, QStringLiteral("10.0.0.53"));
    lab.netconf.dns().setlocaldns(QStringLiteral("8.8.8.8"));
    lab.netconf.dns().setlocaldns(QStringLiteral("9.9.9.9"));
    QString error;
    QVERIFY(lab.journal.read(&error).has_value());
    // Writing back the value from before the first change leaves nothing to undo.
    lab.netconf.dns().setlocaldns(QStringLiteral("10.0.0.53"));
    // A missing journal and an unreadable one both give no content; the empty error text tells
    // that this one is simply gone.
    QCOMPARE(lab.journal.read(&error), std::nullopt);
    QVERIFY(error.isEmpty());
}

void TestNetconfDns::journalUndoneAtNextStart() {
    Lab lab;
    lab.setNameServer(LocalAdapter, QStringLiteral("10.0.0.53"));
    lab.clientAddress = QStringLiteral("10.8.0.6");
    // The two writes cover both ways of undoing: the local adapter had a value that has to come
    // back, the VPN adapter had none.
    lab.netconf.dns().setlocaldns(QStringLiteral("8.8.8.8"));
    lab.netconf.dns().setvpndns(QStringLiteral("8.8.8.8"));
    RouteRow defaultRoute;
    defaultRoute.nextHop = textToAddress(QStringLiteral("192.168.1.1"));
    defaultRoute.interfaceIndex = 2;
    lab.tables.routeTable.rows << defaultRoute;
    lab.tables.arpTable.rows << ArpRow{2, {}, defaultRoute.nextHop, 4};
    lab.netconf.routes().addRoutes();
    QCOMPARE(lab.tables.routeTable.rows.size(), 2);

    // The run dies here; the next start undoes what the journal holds, once.
    NetconfJournal::Recovery recovery =
        NetconfJournal::recover(lab.journal, lab.tables, lab.registry, &lab.resolver);
    // One route and two DNS values, exactly what this run changed. The default route was there
    // before and has to stay.
    QCOMPARE(recovery.routesRemoved, 1);
    QCOMPARE(recovery.dnsRestored, 2);
    QCOMPARE(lab.tables.routeTable.rows, QList<RouteRow>{defaultRoute});
    QCOMPARE(lab.nameServer(LocalAdapter), QStringLiteral("10.0.0.53"));
    // A value that did not exist before is removed again, not set to an empty text.
    QCOMPARE(lab.nameServer(VpnAdapter), std::nullopt);

    // The first recovery uses the journal up, so a second one finds nothing to do and reports no
    // error. Otherwise a later start could undo settings made in the meantime.
    recovery = NetconfJournal::recover(lab.journal, lab.tables, lab.registry, &lab.resolver);
    QCOMPARE(recovery.routesRemoved, 0);
    QCOMPARE(recovery.dnsRestored, 0);
    QVERIFY(recovery.error.isEmpty());
}

void TestNetconfDns::damagedJournalIsDropped() {
    Lab lab;
    // write returns an error text, so empty means the damaged content really is on disk before the
    // recovery reads it.
    QVERIFY(lab.journal.write("{not json").isEmpty());
    const NetconfJournal::Recovery recovery =
        NetconfJournal::recover(lab.journal, lab.tables, lab.registry, &lab.resolver);
    QCOMPARE(recovery.dnsRestored, 0);
    QString error;
    QCOMPARE(lab.journal.read(&error), std::nullopt);
}

void TestNetconfDns::cleanEndKeepsTheChoice() {
    Lab lab;
    lab.netconf.dns().setlocaldns(QStringLiteral("8.8.8.8"));
    lab.netconf.keepDnsChanges();
    NetconfJournal::recover(lab.journal, lab.tables, lab.registry, &lab.resolver);
    QCOMPARE(lab.nameServer(LocalAdapter), QStringLiteral("8.8.8.8"));
}

// Runs the slots with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestNetconfDns)
#include "tst_netconf_dns.moc"
