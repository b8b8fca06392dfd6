// The automatic change of line with the window in a real notification area (trayer on a private
// Xvfb): each connect sends the window to the tray, and every later change must still take the
// next line of the area the user chose, wrapping round to its first. The program's own
// subsystems run here; the dial-up layer connects each dial at once and the IP tables are held
// in memory, so a connected link shows in them as a tunnel would: its default route ahead of the
// LAN's, its adapter with a gateway of 0.0.0.0 and DNS servers of its own.
#include "app/connection_subsystem.h"
#include "app/shell_subsystems.h"
#include "catalogue/area_bar.h"
#include "gui/shell_fixture.h"
#include "gui/x_server_test.h"
#include "netconf/address_text.h"
#include "netconf/network_configuration.h"
#include "platform/linux/system/proc_process_table.h"
#include "service/line_encoding.h"
#include "support/fake_ip_tables.h"
#include "support/recording_service_control.h"
#include "support/registry_store.h"
#include "support/scripted_dialup.h"
#include "vpn/connection_controller.h"

#include <QComboBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

using namespace vantor;

namespace {

const QString LanAdapter = QStringLiteral("{11111111-1111-1111-1111-111111111111}");
const QString TunnelAdapter = QStringLiteral("{22222222-2222-2222-2222-222222222222}");
const QString LanGateway = QStringLiteral("192.168.1.1");
const QString LanDns = QStringLiteral("192.168.1.53");
const QString Bypass = QStringLiteral("203.0.113.7");
constexpr unsigned LanIndex = 2;
constexpr unsigned TunnelIndex = 9;

const QStringList JapanLines = {QStringLiteral("日本东京01"), QStringLiteral("日本大阪02"),
                                QStringLiteral("日本东京03")};
const QStringList JapanAddresses = {QStringLiteral("10.0.1.1"), QStringLiteral("10.0.1.2"),
                                    QStringLiteral("10.0.1.3")};

// Tables of a machine with one LAN adapter; a connected link adds the tunnel's rows.
struct MachineTables : test::FakeIpTables {
    MachineTables() {
        AdapterRow lan;
        lan.adapterName = LanAdapter;
        lan.description = QStringLiteral("eth0");
        lan.interfaceIndex = LanIndex;
        lan.gateways << LanGateway;
        lan.addresses << AdapterAddress{QStringLiteral("192.168.1.2"),
                                        QStringLiteral("255.255.255.0")};
        adapterTable.rows << lan;
        RouteRow lanDefault;
        lanDefault.nextHop = textToAddress(LanGateway);
        lanDefault.interfaceIndex = LanIndex;
        lanDefault.type = 4;
        routeTable.rows << lanDefault;
        arpTable.rows << ArpRow{LanIndex, QByteArray::fromHex("020000000001"),
                                textToAddress(LanGateway), 4};
    }
    void linkUp() {
        AdapterRow tunnel;
        tunnel.adapterName = TunnelAdapter;
        tunnel.description = QStringLiteral("vantor0");
        tunnel.interfaceIndex = TunnelIndex;
        tunnel.gateways << QStringLiteral("0.0.0.0");
        tunnel.addresses << AdapterAddress{QStringLiteral("10.8.0.2"),
                                           QStringLiteral("255.255.255.255")};
        adapterTable.rows.prepend(tunnel);
        // The remote side becomes the default gateway, ahead of the LAN's.
        RouteRow remote;
        remote.interfaceIndex = TunnelIndex;
        remote.type = 3;
        routeTable.rows.prepend(remote);
    }
    void linkDown() {
        adapterTable.rows.removeIf(
            [](const AdapterRow& a) { return a.adapterName == TunnelAdapter; });
        routeTable.rows.removeIf([](const RouteRow& r) { return r.interfaceIndex == TunnelIndex; });
    }
    int createRoute(const RouteRow& route) override {
        created << route;
        return FakeIpTables::createRoute(route);
    }
    QList<RouteRow> created;
};

// Every dial connects as soon as the dial-up layer's thread would tell of it.
struct ConnectingDialup : test::ScriptedDialup {
    explicit ConnectingDialup(MachineTables& tables) : m_tables(tables) {}
    int dial(const DialParams& params, DialNotifier notifier, DialHandle& handle) override {
        const int result = ScriptedDialup::dial(params, std::move(notifier), handle);
        if (result == 0) {
            m_tables.linkUp();
            QTimer::singleShot(0, [this] { notify(ras::RASCS_Connected); });
        }
        return result;
    }
    int hangUp(DialHandle handle) override {
        m_tables.linkDown();
        return ScriptedDialup::hangUp(handle);
    }

private:
    MachineTables& m_tables;
};

QStringList lineItems(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

} // namespace

class TrayRotationTest : public XServerTest {
    Q_OBJECT

public:
    using XServerTest::XServerTest;

private Q_SLOTS:
    void initTestCase();
    void automaticChangesFromTheTrayFollowTheArea();

private:
    QString m_traySkipReason;
};

void TrayRotationTest::initTestCase() {
    if (!m_skipReason.isEmpty())
        return;
    m_traySkipReason = startTrayHost();
}

void TrayRotationTest::automaticChangesFromTheTrayFollowTheArea() {
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    if (!m_traySkipReason.isEmpty())
        QSKIP(qPrintable(m_traySkipReason));
    const int changes = qEnvironmentVariableIntValue("VANTOR_TRAY_CHANGES") > 0
                            ? qEnvironmentVariableIntValue("VANTOR_TRAY_CHANGES")
                            : 7;

    ShellFixture f;
    MachineTables tables;
    NetworkConfiguration netconf{tables, f.registry};
    ProcProcessTable processes;
    test::RecordingServiceControl services;
    ConnectingDialup dialup{tables};
    createSubsystems(f.shell, f.context, {nullptr, netconf, processes, services, &dialup});
    auto* connection = f.shell.findChild<ConnectionSubsystem*>();
    QVERIFY(connection);

    // The DNS servers of both adapters, as the registry holds them.
    for (const auto& [adapter, servers] :
         {std::pair{LanAdapter, LanDns}, std::pair{TunnelAdapter, QStringLiteral("10.8.0.1")}}) {
        QVERIFY(f.registry.createKey(RegistryRoot::LocalMachine, adapterSettingsKey(adapter)));
        f.registry.setValue(RegistryRoot::LocalMachine, adapterSettingsKey(adapter),
                            QStringLiteral("NameServer"), RegistryValue::string(servers));
    }
    // The last run ended in America; automatic change on; to the tray once connected.
    const QString last = QStringLiteral("SOFTWARE\\vantorpub");
    QVERIFY(f.registry.createKey(RegistryRoot::LocalMachine, last));
    f.registry.setValue(RegistryRoot::LocalMachine, last, QStringLiteral("AREACombobox2"),
                        RegistryValue::string(QStringLiteral("0")));
    const QString preferences = QStringLiteral("Software\\vpnclient");
    QVERIFY(f.registry.createKey(RegistryRoot::CurrentUser, preferences));
    for (const char* flag : {"aclcheck", "taskmincheck"})
        f.registry.setValue(RegistryRoot::CurrentUser, preferences, QString::fromLatin1(flag),
                            RegistryValue::dword(1));
    f.registry.setValue(RegistryRoot::CurrentUser, preferences, QStringLiteral("acltime"),
                        RegistryValue::string(QStringLiteral("30")));

    const auto value = [&f](const QString& address, const QString& id) {
        return encodeLineAddress(address, f.settings.protocol) + QStringLiteral(",98%,") + id +
               QStringLiteral(",1,0");
    };
    f.signInWithoutWindow();
    f.context.results.bypassAddress = Bypass;
    f.context.results.catalogueText =
        QStringLiteral("[美国]\n美国洛杉矶01=%1\n[日本]\n%2=%3\n%4=%5\n%6=%7\n")
            .arg(value(QStringLiteral("10.0.0.1"), "1"), JapanLines[0],
                 value(JapanAddresses[0], "2"), JapanLines[1], value(JapanAddresses[1], "3"),
                 JapanLines[2], value(JapanAddresses[2], "4"));
    QVERIFY(f.shell.FormCreate());
    QCOMPARE(connection->runtime().taskmincheck, QStringLiteral("2"));
    QCOMPARE(connection->runtime().aclcheck, QStringLiteral("2"));
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTRY_COMPARE(f.shell.firstShowMarker(), QStringLiteral("1"));
    QTRY_VERIFY_WITH_TIMEOUT(inTrayPanel(f.window.trayIcon()), 10000);
    const Tmyrouter prepared = netconf.routes().routerlist.first();
    QCOMPARE(prepared.gateway, LanGateway);
    QCOMPARE(netconf.dns().savedDnsList(), LanDns);

    // The user picks Japan and its first line, and connects.
    const MainControls& c = f.window.controls();
    auto* bar = qobject_cast<AreaBar*>(c.sb);
    QVERIFY(bar && bar->count() == 2);
    bar->title(1)->click();
    QCOMPARE(lineItems(c.IPAddrTxt), JapanLines);
    // A click on the tree's first row, as the user makes it.
    QTreeView* tree = c.vt1;
    const QModelIndex first = tree->model()->index(0, 0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(first).center());
    QCOMPARE(tree->currentIndex().row(), 0);
    QCOMPARE(c.IPAddrTxt->currentText(), JapanLines[0]);
    ConnectionController* controller = connection->controller();
    QVERIFY(controller);
    const ConnectionRecord& record = connection->record();
    const auto connectedInTray = [&] {
        return record.connected && !controller->timers().Timer2->isActive() &&
               !f.window.isVisible();
    };
    c.btn_conn->click();
    QTRY_VERIFY_WITH_TIMEOUT(connectedInTray(), 20000);
    QCOMPARE(record.serverAddress, JapanAddresses[0]);

    // Each tick of the automatic change while the window is in the tray: the next line of
    // Japan each time, round and round.
    QStringList visited{c.IPAddrTxt->currentText()};
    QTimer* autochangeline = controller->timers().autochangeline;
    for (int change = 1; change <= changes; ++change) {
        // The change keeps running from tick to tick. Armed again, its own tick stays 40 s away
        // while this one runs in its place.
        QVERIFY(autochangeline->isActive());
        autochangeline->start();
        controller->autochangelineTimer();
        QTRY_VERIFY_WITH_TIMEOUT(connectedInTray(), 20000);
        const int expected = change % int(JapanLines.size());
        QCOMPARE(record.serverAddress, JapanAddresses[expected]);
        QCOMPARE(c.IPAddrTxt->currentText(), JapanLines[expected]);
        QCOMPARE(lineItems(c.IPAddrTxt), JapanLines);
        visited << c.IPAddrTxt->currentText();
    }
    qInfo().noquote() << "lines visited:" << visited.join(QStringLiteral(" -> "));
    QCOMPARE(dialup.dials.size(), changes + 1);

    // The window's show ran its steps once; the bypass route of every dial went through the
    // LAN's gateway, and the remembered DNS servers are still the LAN's.
    QCOMPARE(f.log.count(QStringLiteral("FormShow")), 1);
    QCOMPARE(f.log.count(QStringLiteral("rebuildAreaBar")), 1);
    QCOMPARE(f.log.count(QStringLiteral("rememberLocalDns")), 1);
    QCOMPARE(netconf.routes().routerlist.first(), prepared);
    QCOMPARE(netconf.dns().savedDnsList(), LanDns);
    QCOMPARE(tables.created.size(), changes + 1);
    for (const RouteRow& route : tables.created) {
        QCOMPARE(addressToText(route.destination).remove(u' '), Bypass);
        QCOMPARE(addressToText(route.nextHop).remove(u' '), LanGateway);
        QCOMPARE(route.interfaceIndex, LanIndex);
    }

    // The tray click brings it back, still without a first show.
    f.shell.tray().restore();
    QTRY_VERIFY(f.window.isVisible());
    QCOMPARE(f.log.count(QStringLiteral("FormShow")), 1);
    controller->btn_disconnClick();
    QVERIFY(!record.connected);
}

int main(int argc, char** argv) {
    return runOnPrivateXServer<TrayRotationTest>(argc, argv);
}

#include "tst_tray_rotation.moc"
