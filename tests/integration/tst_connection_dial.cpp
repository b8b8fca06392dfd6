// The connection as the main window runs it, on the real stack: the connection controller dials
// (L2TP in mode two, PPTP in mode one) through the tunnel dial-up layer to the reference
// service's line gateway, asks the service for a line's credentials, and runs its monitor on
// its own timers, in a network namespace of the test's own (root only).

#include "connection_dial_stack.h"
#include "netconf/network_configuration.h"
#include "platform/linux/network/netlink_ip_tables.h"
#include "platform/linux/registry/file_registry.h"
#include "support/dialup_errors.h"

#include <QScopeGuard>

using namespace vantor;
using namespace vantor::test;

namespace {

const QString OwnLine = QStringLiteral("127.0.8.1");
const QString PrefixedLine = QStringLiteral("127.0.8.3");
const QString FaultyLine = QStringLiteral("127.0.8.5");
const QString RefusingLine = QStringLiteral("127.0.8.9");
const QString IssuedLine = QStringLiteral("127.0.8.11");
const QString SilentLine = QStringLiteral("127.0.8.12");
const QString SlowLine = QStringLiteral("127.0.8.13");
const QString RoutedLine = QStringLiteral("127.0.8.14");
// Mark "2": neither the account's own nor a realm prefix, so the service is asked.
const QString ServiceMark = QStringLiteral("2");
const QString Bypass = QStringLiteral("203.0.113.7");

// The IPv4 routes of every table, one text per route.
QStringList allRoutes() {
    QStringList routes =
        runIp({"-4", "route", "show", "table", "all"}).split(u'\n', Qt::SkipEmptyParts);
    routes.sort();
    return routes;
}

} // namespace

class TestConnectionDial : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void connectsAndDisconnects_data();
    void connectsAndDisconnects();
    void layoutFollowsTheLinkNotTheTick_data();
    void layoutFollowsTheLinkNotTheTick();
    void refusedAuthenticationShowsItsReason();
    void lineFaultsShowTheirReason_data();
    void lineFaultsShowTheirReason();
    void silentLineTimesOut();
    void disconnectWhileDialingReturnsToIdle();
    void closeLeavesNoInterfaceNorRoute();

private:
    ConnectionDialStack m_stack;
};

void TestConnectionDial::initTestCase() {
    const QString skip = m_stack.enter();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QJsonObject issued = scenarioLine(IssuedLine, ServiceMark, QStringLiteral("issued"));
    issued.insert("dialUser", "line-{user}");
    issued.insert("dialPassword", "issued-pass-7");
    const QString error = m_stack.start(QJsonObject{
        {"lines", QJsonArray{scenarioLine(OwnLine, "1"), scenarioLine(PrefixedLine, "3"),
                             scenarioLine(RefusingLine, "1"), scenarioLine(FaultyLine, "1"), issued,
                             scenarioLine(SilentLine, "1"), scenarioLine(SlowLine, "1"),
                             scenarioLine(RoutedLine, "1")}},
        {"gatewayFaults",
         QJsonArray{QJsonObject{{"line", RefusingLine}, {"refuseAuth", true}},
                    QJsonObject{{"line", SilentLine}, {"silent", true}},
                    // Every answer of the line's gateway comes late: the dial stays under way.
                    QJsonObject{{"line", SlowLine}, {"delayMs", 4000}}}}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestConnectionDial::connectsAndDisconnects_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<bool>("modeOne");
    QTest::addColumn<bool>("reports"); // status report and account check started
    QTest::newRow("own account, mode two") << OwnLine << "1" << false << false;
    QTest::newRow("realm prefix, mode two") << PrefixedLine << "3" << false << false;
    // PPTP with the enhanced-encryption box ticked: MS-CHAPv2 and 128-bit MPPE required.
    QTest::newRow("own account, mode one") << OwnLine << "1" << true << false;
    QTest::newRow("realm prefix, mode one") << PrefixedLine << "3" << true << false;
    // The service's line details hand out the line's own user name and password.
    QTest::newRow("issued by the service, mode two") << IssuedLine << ServiceMark << false << true;
    QTest::newRow("issued by the service, mode one") << IssuedLine << ServiceMark << true << true;
}

void TestConnectionDial::connectsAndDisconnects() {
    QFETCH(QString, address);
    QFETCH(QString, mark);
    QFETCH(bool, modeOne);
    QFETCH(bool, reports);
    auto f = m_stack.fixture({address}, mark);
    f->views.rb_pptp->setChecked(modeOne);
    f->views.rb_lp2p->setChecked(!modeOne);
    f->controller->btn_connClick();
    const QString entry = f->controller->record().entryName;
    // The phonebook entry exists while dialing ...
    QCOMPARE(m_stack.dialup->validateEntryName(entry), int(dialup_error::AlreadyExists));
    QVERIFY(waitForDialOutcome(*f));
    QCOMPARE(f->views.statuslabel->text(), QStringLiteral("Connected"));
    QVERIFY(f->controller->record().connected);
    // ... and is gone once connected.
    QCOMPARE(m_stack.dialup->validateEntryName(entry), 0);
    // Only a line of the service asks it, and only its credentials start the reports.
    QCOMPARE(f->lineDetailsAsked.size(), reports ? 1 : 0);
    QCOMPARE(f->controller->record().credentialSource,
             reports ? CredentialSource::ServiceIssued : CredentialSource::OwnAccount);
    QCOMPARE(f->views.statuscheck->isActive(), reports);
    QCOMPARE(f->views.datecheck->isActive(), reports);
    QVERIFY(f->views.autodialstatus->isActive());
    QCOMPARE(dialInterfaces().size(), 1);
    QCOMPARE(m_stack.connectedLinks(address), 1);
    DialIpProjection projection;
    QCOMPARE(m_stack.dialup->getIpProjection(f->controller->record().handle, projection), 0);
    if (modeOne)
        QCOMPARE(projection.encryption, QStringLiteral("mppe-128-stateless"));

    f->controller->btn_disconnClick();
    QCOMPARE(f->views.statuslabel->text(), QStringLiteral("Disconected"));
    QVERIFY(f->idleLayout());
    QVERIFY(!f->views.statuscheck->isActive());
    QVERIFY(!f->views.datecheck->isActive());
    QVERIFY(waitForNoDialInterface());
}

void TestConnectionDial::layoutFollowsTheLinkNotTheTick_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("status");
    QTest::newRow("connected") << OwnLine << "Connected";
    QTest::newRow("refused") << RefusingLine << "Error:691 Username or password cannot be verified";
}

// The monitor's ticks are an hour away: the engine's notice of the dial's outcome brings the
// layout and its text.
void TestConnectionDial::layoutFollowsTheLinkNotTheTick() {
    QFETCH(QString, address);
    QFETCH(QString, status);
    auto f = m_stack.fixture({address});
    for (QTimer* timer : {f->views.dialupstatus, f->views.Timer2, f->views.dialupcheck})
        timer->setInterval(3600 * 1000);
    f->controller->btn_connClick();
    QVERIFY(waitForDialOutcome(*f));
    QCOMPARE(f->views.statuslabel->text(), status);
    QCOMPARE(f->controller->record().connected, status == QLatin1String("Connected"));
    f->controller->btn_disconnClick();
    QVERIFY(waitForNoDialInterface());
}

void TestConnectionDial::refusedAuthenticationShowsItsReason() {
    auto f = m_stack.fixture({RefusingLine});
    f->controller->btn_connClick();
    QVERIFY(waitForDialOutcome(*f));
    QCOMPARE(f->views.statuslabel->text(),
             QStringLiteral("Error:691 Username or password cannot be verified"));
    QVERIFY(f->idleLayout());
    QVERIFY(waitForNoDialInterface());
}

void TestConnectionDial::lineFaultsShowTheirReason_data() {
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<QString>("status");
    // Mode one with the enhanced-encryption box ticked, against the faults of the line.
    QTest::newRow("GRE dropped") << QJsonObject{{"dropGre", true}}
                                 << "Error:619 May your network to limit or the line fault";
    QTest::newRow("PPTP port closed") << QJsonObject{{"refuseTcp", true}}
                                      << "Error:800 May your network to limit or the line fault";
    QTest::newRow("no MPPE offered")
        << QJsonObject{{"mppe", "none"}} << "Error:742 Unable to connect, please replace the line";
}

void TestConnectionDial::lineFaultsShowTheirReason() {
    QFETCH(QJsonObject, faults);
    QFETCH(QString, status);
    QVERIFY(m_stack.setFaults(FaultyLine, faults));
    auto f = m_stack.fixture({FaultyLine});
    f->views.rb_pptp->setChecked(true);
    f->views.rb_lp2p->setChecked(false);
    f->controller->btn_connClick();
    QVERIFY(waitForDialOutcome(*f));
    QCOMPARE(f->views.statuslabel->text(), status);
    QVERIFY(f->idleLayout());
    QVERIFY(waitForNoDialInterface());
}

// The gateway never answers: the dial's one time-out tick gives up on it.
void TestConnectionDial::silentLineTimesOut() {
    auto f = m_stack.fixture({SilentLine});
    f->controller->btn_connClick();
    const QString entry = f->controller->record().entryName;
    QVERIFY(f->views.dialupcheck->isActive());
    const QString timedOut =
        QStringLiteral("Unable to connect, please replace the other line retry");
    QVERIFY(QTest::qWaitFor([&] { return f->views.statuslabel->text() == timedOut; }, Generous));
    QVERIFY(!f->views.dialupcheck->isActive());
    QVERIFY(f->idleLayout());
    QVERIFY(!f->controller->record().connected);
    QCOMPARE(f->controller->record().handle, DialHandle(0));
    QCOMPARE(m_stack.dialup->validateEntryName(entry), 0);
    QVERIFY(waitForNoDialInterface());
    // The monitor's later ticks find the hung-up dial and leave the text alone.
    QTest::qWait(2 * f->views.dialupstatus->interval());
    QCOMPARE(f->views.statuslabel->text(), timedOut);
}

void TestConnectionDial::disconnectWhileDialingReturnsToIdle() {
    auto f = m_stack.fixture({SlowLine});
    f->controller->btn_connClick();
    const QString entry = f->controller->record().entryName;
    // The dial is under way: its interface is open, the gateway has not answered yet.
    QVERIFY2(QTest::qWaitFor([] { return dialInterfaces().size() == 1; }, Generous),
             qPrintable(f->views.statuslabel->text()));
    QVERIFY(f->views.dialupstatus->isActive());
    QVERIFY(!f->controller->record().connected);

    f->controller->btn_disconnClick();
    QCOMPARE(f->views.statuslabel->text(), QStringLiteral("Disconected"));
    QCOMPARE(f->views.statePanel->text(), QStringLiteral("Disconnected"));
    QVERIFY(f->idleLayout());
    QVERIFY(!f->views.dialupcheck->isActive());
    QCOMPARE(f->controller->record().handle, DialHandle(0));
    QCOMPARE(m_stack.dialup->validateEntryName(entry), 0);
    QVERIFY(waitForNoDialInterface());
    // The gateway's late answers bring nothing back up.
    QTest::qWait(5000);
    QVERIFY(!f->controller->record().connected);
    QCOMPARE(f->views.statuslabel->text(), QStringLiteral("Disconected"));
    QCOMPARE(m_stack.connectedLinks(SlowLine), 0);
    QVERIFY(dialInterfaces().isEmpty());
}

// The bypass route as the application keeps it, on a LAN of the namespace, and the close
// steps of the main window: the namespace ends as it was before the connect.
void TestConnectionDial::closeLeavesNoInterfaceNorRoute() {
    QString error = buildLan();
    const auto removeLan = qScopeGuard([] { runIp({"link", "del", "va"}); });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTemporaryDir registryDir;
    FileRegistry registry(registryDir.path());
    NetlinkIpTables tables; // opened in this namespace
    NetworkConfiguration netconf(tables, registry);
    QVERIFY(netconf.loadIpHelper());
    BypassRoutes& routes = netconf.routes();
    routes.reserveRoutes();
    QVERIFY(routes.routetypeChange(0, Bypass));
    const QStringList before = allRoutes();

    auto f = m_stack.fixture({RoutedLine});
    f->addRoutes = [&routes] { routes.addRoutes(); };
    f->removeRoutes = [&routes] { routes.removeRoutes(); };
    f->controller->btn_connClick();
    QVERIFY(waitForConnected(*f));
    const QStringList tun = dialInterfaces();
    QCOMPARE(tun.size(), 1);
    const QString bypassRoute = runIp({"-4", "route", "show", "to", Bypass + "/32"});
    QVERIFY2(bypassRoute.startsWith(Bypass + QStringLiteral(" via 192.168.1.1 dev va")),
             qPrintable(bypassRoute));
    QVERIFY(
        runIp({"-4", "route", "show", "dev", tun.first()}).contains(QStringLiteral("0.0.0.0/1")));

    // The close steps that concern the connection: the applied routes go, then the link.
    removeAppliedRoutes(routes, f->record.routesApplied);
    f->controller->closePreviousConnection();
    QVERIFY(waitForNoDialInterface());
    QVERIFY(QTest::qWaitFor([&] { return allRoutes() == before; }, Generous));
    QCOMPARE(allRoutes(), before);
    QVERIFY(runIp({"-4", "route", "show", "to", Bypass + "/32"}).isEmpty());
    QVERIFY(runIp({"-o", "link", "show", "type", "tun"}).trimmed().isEmpty());
}

QTEST_MAIN(TestConnectionDial)
#include "tst_connection_dial.moc"
