// The network configuration in the main window's life: room for the routes at creation, the
// bypass route prepared before the local DNS servers are remembered at first show, and applied
// routes removed at close.

#include "app/netconf_subsystem.h"
#include "netconf/address_text.h"
#include "netconf/network_configuration.h"
#include "shell_fixture.h"
#include "support/fake_ip_tables.h"

#include <QtTest>

using namespace vantor;
using vantor::test::FakeIpTables;

namespace {

const QString Adapter = QStringLiteral("{11111111-1111-1111-1111-111111111111}");

struct NetconfShell {
    ShellFixture f;
    FakeIpTables tables;
    NetworkConfiguration netconf{tables, f.registry};
    RouteRow defaultRoute;

    NetconfShell() {
        AdapterRow eth0;
        eth0.adapterName = Adapter;
        eth0.description = QStringLiteral("eth0");
        eth0.interfaceIndex = 2;
        eth0.gateways << QStringLiteral("192.168.1.1");
        eth0.addresses << AdapterAddress{QStringLiteral("192.168.1.2"),
                                         QStringLiteral("255.255.255.0")};
        tables.adapterTable.rows << eth0;
        defaultRoute.nextHop = textToAddress(QStringLiteral("192.168.1.1"));
        defaultRoute.interfaceIndex = 2;
        defaultRoute.type = 4;
        tables.routeTable.rows << defaultRoute;
        tables.arpTable.rows << ArpRow{2, QByteArray::fromHex("020000000001"), defaultRoute.nextHop,
                                       4};

        f.shell.adopt(new NetconfSubsystem(f.context, f.window, netconf, f.connection()));
        f.signInWithoutWindow();
        f.context.results.bypassAddress = QStringLiteral("203.0.113.7");
    }

    void firstShow() {
        f.window.show();
        QTRY_COMPARE(f.shell.firstShowMarker(), QStringLiteral("1"));
    }
};

} // namespace

class TestNetconfWiring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstShowPreparesRoutesThenDns();
    void closeRemovesAppliedRoutes();
    void unreadableRouteTableIsIgnored();
};

void TestNetconfWiring::firstShowPreparesRoutesThenDns() {
    NetconfShell s;
    s.f.registry.createKey(RegistryRoot::LocalMachine, adapterSettingsKey(Adapter));
    s.f.registry.setValue(RegistryRoot::LocalMachine, adapterSettingsKey(Adapter),
                          QStringLiteral("NameServer"),
                          RegistryValue::string(QStringLiteral("10.0.0.53")));
    QVERIFY(s.f.shell.FormCreate());
    QCOMPARE(s.netconf.routes().routerlist.size(), 2000);

    s.firstShow();
    QCOMPARE(s.netconf.routes().routerlist.first(),
             (Tmyrouter{QStringLiteral("203.0.113.7"), QStringLiteral("255.255.255.255"),
                        QStringLiteral("192.168.1.1")}));
    // The DNS read needs the prepared routes, so it found the adapter of the gateway.
    QCOMPARE(s.netconf.dns().savedDnsList(), QStringLiteral("10.0.0.53"));
    QCOMPARE(s.netconf.dns().savedDnsKind(), DnsSettings::SavedKind::Static);
    QCOMPARE(s.tables.routeTable.rows.size(), 1); // nothing added before a dial
}

void TestNetconfWiring::closeRemovesAppliedRoutes() {
    NetconfShell s;
    QVERIFY(s.f.shell.FormCreate());
    s.firstShow();
    applyRoutesOnce(s.netconf.routes(), s.f.connection().routesApplied);
    QCOMPARE(s.tables.routeTable.rows.size(), 2);
    QCOMPARE(s.tables.routeTable.rows.last().interfaceIndex, 2u);

    s.f.shell.FormClose();
    QCOMPARE(s.tables.routeTable.rows, QList<RouteRow>{s.defaultRoute});
    QVERIFY(!s.f.connection().routesApplied);
    QCOMPARE(s.f.exitCodes, QList<int>{0});
}

void TestNetconfWiring::unreadableRouteTableIsIgnored() {
    NetconfShell s;
    s.tables.routeTable.error = 5;
    QVERIFY(s.f.shell.FormCreate());
    s.firstShow();
    QVERIFY(s.netconf.routes().routerlist.first().destionation.isEmpty());
    QCOMPARE(s.netconf.dns().savedDnsKind(), DnsSettings::SavedKind::None);
    s.f.shell.FormClose();
    QCOMPARE(s.f.exitCodes, QList<int>{0});
}

QTEST_MAIN(TestNetconfWiring)
#include "tst_netconf_wiring.moc"
