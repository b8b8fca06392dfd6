// The connection as the main window runs it, on the real stack: the connection controller dials
// (L2TP in mode two, PPTP in mode one) through the tunnel dial-up layer to the reference
// service's line gateway, in a network
// namespace of the test's own (root only). The monitor's handlers are called as their timers
// would call them.

#include "platform/linux/linux_dialup.h"
#include "platform/linux/opencc_traditional.h"
#include "support/connection_fixture.h"
#include "support/dialup_errors.h"
#include "support/own_netns.h"
#include "support/refserver_process.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace vantor;

namespace {

constexpr int Generous = 60000; // ms
const QString Account = QStringLiteral("roamer");
const QString AccountPassword = QStringLiteral("roam-pass-1");

QJsonObject line(const QString& address, const QString& name, const QString& mark) {
    return {{"area", "测试"},     {"areaEn", "Test"}, {"name", name},
            {"address", address}, {"mark", mark},     {"answer", "own"}};
}

} // namespace

class TestConnectionDial : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void connectsAndDisconnects_data();
    void connectsAndDisconnects();
    void refusedAuthenticationShowsItsReason();
    void lineFaultsShowTheirReason_data();
    void lineFaultsShowTheirReason();

private:
    std::unique_ptr<test::ConnectionFixture> fixture(const QString& address, const QString& mark);
    bool waitForMonitor(test::ConnectionFixture& f);
    std::unique_ptr<RefServerProcess> m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<LinuxDialup> m_dialup;
    ProtocolSettings m_protocol;
    OpenccTraditional m_converter;
};

void TestConnectionDial::initTestCase() {
    const QString skip = test::enterDialNamespace();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    const SettingsResult loaded = loadSettingsFile(qEnvironmentVariable("VANTOR_CONFIG"));
    QVERIFY2(loaded.settings, qPrintable(loaded.error));
    m_protocol = loaded.settings->protocol;
    m_server = std::make_unique<RefServerProcess>(QStringList{"--gateway-port", "1701"});
    QVERIFY2(m_server->start(), m_server->output().constData());
    int status = 0;
    const QJsonObject scenario{
        {"accounts",
         QJsonArray{QJsonObject{{"user", Account}, {"password", AccountPassword}, {"days", 30}}}},
        {"lines",
         QJsonArray{line("127.0.8.1", "own", "1"), line("127.0.8.3", "prefixed", "3"),
                    line("127.0.8.9", "refusing", "1"), line("127.0.8.5", "faulty", "1")}}};
    const QJsonObject reply =
        m_server->control("POST", QStringLiteral("/scenario"), scenario, &status);
    QVERIFY2(status == 200, qPrintable(reply.value("error").toString()));
    m_server->control("POST", QStringLiteral("/gateway"),
                      QJsonObject{{"line", "127.0.8.9"}, {"refuseAuth", true}}, &status);
    QCOMPARE(status, 200);
    m_dialup = makeTunnelLinuxDialup(m_dir.filePath(QStringLiteral("phonebook")),
                                     m_dir.filePath(QStringLiteral("keys")));
    QVERIFY(m_dialup);
}

std::unique_ptr<test::ConnectionFixture> TestConnectionDial::fixture(const QString& address,
                                                                     const QString& mark) {
    auto f = std::make_unique<test::ConnectionFixture>(m_protocol, m_converter, *m_dialup);
    f->addLine(QStringLiteral("Line"), address, mark);
    f->selectLine(0);
    f->views.rb_lp2p->setChecked(true);
    f->account = {Account, AccountPassword, QStringLiteral("30 days left")};
    return f;
}

// Runs `dialupstatus` as its timer does until the dial has an outcome.
bool TestConnectionDial::waitForMonitor(test::ConnectionFixture& f) {
    return QTest::qWaitFor(
        [&] {
            f.controller->dialupstatusTimer();
            return !f.views.dialupstatus->isActive();
        },
        Generous);
}

void TestConnectionDial::connectsAndDisconnects_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<bool>("modeOne");
    QTest::newRow("own account, mode two") << "127.0.8.1"
                                           << "1" << false;
    QTest::newRow("realm prefix, mode two") << "127.0.8.3"
                                            << "3" << false;
    // PPTP with the enhanced-encryption box ticked: MS-CHAPv2 and 128-bit MPPE required.
    QTest::newRow("own account, mode one") << "127.0.8.1"
                                           << "1" << true;
    QTest::newRow("realm prefix, mode one") << "127.0.8.3"
                                            << "3" << true;
}

void TestConnectionDial::connectsAndDisconnects() {
    QFETCH(QString, address);
    QFETCH(QString, mark);
    QFETCH(bool, modeOne);
    auto f = fixture(address, mark);
    f->views.rb_pptp->setChecked(modeOne);
    f->views.rb_lp2p->setChecked(!modeOne);
    f->controller->btn_connClick();
    const QString entry = f->controller->record().entryName;
    // The phonebook entry exists while dialing ...
    QCOMPARE(m_dialup->validateEntryName(entry), int(dialup_error::AlreadyExists));
    QVERIFY(waitForMonitor(*f));
    QCOMPARE(f->views.statuslabel->text(), QStringLiteral("Connected"));
    QVERIFY(f->controller->record().connected);
    // ... and is gone once connected; own credentials leave the reports off.
    QCOMPARE(m_dialup->validateEntryName(entry), 0);
    QVERIFY(!f->views.statuscheck->isActive());
    QVERIFY(!f->views.datecheck->isActive());
    QCOMPARE(test::dialInterfaces().size(), 1);
    DialIpProjection projection;
    QCOMPARE(m_dialup->getIpProjection(f->controller->record().handle, projection), 0);
    if (modeOne)
        QCOMPARE(projection.encryption, QStringLiteral("mppe-128-stateless"));

    f->controller->btn_disconnClick();
    QCOMPARE(f->views.statuslabel->text(), QStringLiteral("Disconected"));
    QVERIFY(f->idleLayout());
    QVERIFY(QTest::qWaitFor([] { return test::dialInterfaces().isEmpty(); }, Generous));
}

void TestConnectionDial::refusedAuthenticationShowsItsReason() {
    auto f = fixture(QStringLiteral("127.0.8.9"), QStringLiteral("1"));
    f->controller->btn_connClick();
    QVERIFY(waitForMonitor(*f));
    QCOMPARE(f->views.statuslabel->text(),
             QStringLiteral("Error:691 Username or password cannot be verified"));
    QVERIFY(f->idleLayout());
    QVERIFY(QTest::qWaitFor([] { return test::dialInterfaces().isEmpty(); }, Generous));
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
    int code = 0;
    QJsonObject request = faults;
    request.insert("line", "127.0.8.5");
    const QJsonObject reply = m_server->control("POST", QStringLiteral("/gateway"), request, &code);
    QVERIFY2(code == 200, qPrintable(reply.value("error").toString()));
    auto f = fixture(QStringLiteral("127.0.8.5"), QStringLiteral("1"));
    f->views.rb_pptp->setChecked(true);
    f->views.rb_lp2p->setChecked(false);
    f->controller->btn_connClick();
    QVERIFY(waitForMonitor(*f));
    QCOMPARE(f->views.statuslabel->text(), status);
    QVERIFY(f->idleLayout());
    QVERIFY(QTest::qWaitFor([] { return test::dialInterfaces().isEmpty(); }, Generous));
}

QTEST_MAIN(TestConnectionDial)
#include "tst_connection_dial.moc"
