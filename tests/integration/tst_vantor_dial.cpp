// The command-line dialer as a user runs it: the real vantor-dial program dials a line gateway
// on a loopback port, inside a network namespace of the test's own (root only), and what it
// prints and how it exits are checked.

#include "support/own_netns.h"
#include "tunnel/test_gateway.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace vantor::tunnel;
using namespace std::chrono_literals;

using tunneltest::ip;

namespace {

constexpr int Generous = 30000; // ms; a dial takes milliseconds, a loaded machine longer

std::unique_ptr<LineGateway> startGateway(const AuthSet& required,
                                          MppeOffer offer = MppeOffer::None) {
    GatewayConfig config = tunneltest::gatewayConfig(77);
    config.primaryDns = ip(10, 77, 0, 53);
    config.secondaryDns = ip(10, 77, 1, 53);
    config.requiredAuth = required;
    config.ppp.ccp = ccpConfigFor(offer);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    return tunneltest::startGateway(std::move(config));
}

AuthSet authSet(const QString& names) {
    const QStringList list = names.split(u',');
    return {list.contains(u"pap"), list.contains(u"chap"), list.contains(u"mschapv2")};
}

QStringList outputLines(QProcess& process) {
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

const QStringList StatesToConnected = {
    "state 0 OpenPort",        "state 1 PortOpened",          "state 2 ConnectDevice",
    "state 3 DeviceConnected", "state 4 AllDevicesConnected", "state 5 Authenticate",
    "state 14 Authenticated",  "state 18 Projected",          "state 8192 Connected"};
const QString ConnectedLine =
    QStringLiteral("connected local=10.77.0.10 peer=10.77.0.1 dns=10.77.0.53,10.77.1.53 "
                   "encryption=none");
const QRegularExpression
    DisconnectedLine(QStringLiteral("^disconnected sent=(\\d+) received=(\\d+)$"));

} // namespace

class TestVantorDial : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void dialsAndHangsUp_data();
    void dialsAndHangsUp();
    void wrongPasswordFails_data();
    void wrongPasswordFails();
    void terminateHangsUp();
    void reportsTheEncryption_data();
    void reportsTheEncryption();

private:
    // Starts vantor-dial against the gateway; the password comes by file or on standard input.
    void startDial(QProcess& process, std::uint16_t port, const QString& auth,
                   const QString& password, bool passwordOnStdin, bool upForOne = true);
    QTemporaryDir m_dir;
};

void TestVantorDial::initTestCase() {
    QString skip = vantor::test::enterDialNamespace();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(m_dir.isValid());
}

void TestVantorDial::startDial(QProcess& process, std::uint16_t port, const QString& auth,
                               const QString& password, bool passwordOnStdin, bool upForOne) {
    QStringList arguments = {
        "--server",          "127.0.0.1", "--mode", "l2tp",   "--user",
        "dialtest",          "--auth",    auth,     "--port", QString::number(port),
        "--no-default-route"};
    // The gateway's end of the link, named by address or as "peer".
    const QString pingTarget =
        passwordOnStdin ? QStringLiteral("peer") : QStringLiteral("10.77.0.1");
    if (upForOne)
        arguments << QStringList{"--up-for", "1", "--ping", pingTarget, "--count", "1"};
    if (!passwordOnStdin) {
        QFile file(m_dir.filePath(QStringLiteral("password")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(password.toUtf8() + "\n");
        file.close();
        arguments << "--password-file" << file.fileName();
    }
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(VANTOR_DIAL_PATH), arguments);
    QVERIFY2(process.waitForStarted(Generous), qPrintable(process.errorString()));
    if (passwordOnStdin) {
        process.write(password.toUtf8() + "\n");
        process.closeWriteChannel();
    }
}

void TestVantorDial::dialsAndHangsUp_data() {
    QTest::addColumn<QString>("gatewayAuth");
    QTest::addColumn<QString>("dialAuth");
    QTest::addColumn<bool>("passwordOnStdin");
    QTest::newRow("PAP, password file") << "pap"
                                        << "pap" << false;
    QTest::newRow("CHAP-MD5, password on stdin") << "chap"
                                                 << "pap,chap" << true;
    QTest::newRow("MS-CHAPv2, any offered") << "mschapv2"
                                            << "pap,chap,mschapv2" << false;
}

void TestVantorDial::dialsAndHangsUp() {
    QFETCH(QString, gatewayAuth);
    QFETCH(QString, dialAuth);
    QFETCH(bool, passwordOnStdin);
    auto gateway = startGateway(authSet(gatewayAuth));
    QVERIFY(gateway);
    QProcess dial;
    startDial(dial, gateway->port(), dialAuth, QStringLiteral("pw1234"), passwordOnStdin);
    QVERIFY(dial.waitForFinished(Generous));
    const QString errors = QString::fromUtf8(dial.readAllStandardError());
    QStringList lines = outputLines(dial);
    QCOMPARE(dial.exitStatus(), QProcess::NormalExit);
    QVERIFY2(dial.exitCode() == 0, qPrintable(lines.join(u'\n') + u'\n' + errors));
    // The engine's own Disconnected may be told before the program notices the link is gone.
    lines.removeAll(QStringLiteral("state 8193 Disconnected"));
    QCOMPARE(lines.size(), StatesToConnected.size() + 3);
    QCOMPARE(lines.mid(0, StatesToConnected.size()), StatesToConnected);
    QCOMPARE(lines.at(StatesToConnected.size()), ConnectedLine);
    // The gateway answers pings to its own end of the link.
    QVERIFY2(lines.at(StatesToConnected.size() + 1).startsWith("ping 10.77.0.1 seq=1 time="),
             qPrintable(lines.join(u'\n')));
    const auto counts = DisconnectedLine.match(lines.last());
    QVERIFY2(counts.hasMatch(), qPrintable(lines.last()));
    // The echo and its reply were counted: an IPv4 header, ICMP header and 56 bytes each way.
    QVERIFY(counts.captured(1).toULongLong() >= 84);
    QVERIFY(counts.captured(2).toULongLong() >= 84);
    // The gateway saw the link come up and, after the hang-up, go away.
    QCOMPARE(gateway->status().linksOpened, 1);
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 0; }, Generous));
}

void TestVantorDial::wrongPasswordFails_data() {
    QTest::addColumn<QString>("auth");
    QTest::newRow("PAP") << "pap";
    QTest::newRow("MS-CHAPv2") << "mschapv2";
}

void TestVantorDial::wrongPasswordFails() {
    QFETCH(QString, auth);
    auto gateway = startGateway(authSet(auth));
    QVERIFY(gateway);
    QProcess dial;
    startDial(dial, gateway->port(), auth, QStringLiteral("wrong-password"), false);
    QVERIFY(dial.waitForFinished(Generous));
    const QStringList lines = outputLines(dial);
    QCOMPARE(dial.exitStatus(), QProcess::NormalExit);
    QCOMPARE(dial.exitCode(), 1);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.last().startsWith(QStringLiteral("error 691 ")), qPrintable(lines.join(u'\n')));
    QVERIFY(!lines.contains(QStringLiteral("state 8192 Connected")));
    // Nothing secret is printed.
    QVERIFY(!lines.join(u'\n').contains(QStringLiteral("wrong-password")));
}

void TestVantorDial::terminateHangsUp() {
    auto gateway = startGateway(authSet(QStringLiteral("mschapv2")));
    QVERIFY(gateway);
    QProcess dial;
    startDial(dial, gateway->port(), QStringLiteral("mschapv2"), QStringLiteral("pw1234"), false,
              false);
    QVERIFY(QTest::qWaitFor(
        [&] {
            dial.waitForReadyRead(50);
            return dial.peek(1 << 16).contains(ConnectedLine.toUtf8());
        },
        Generous));
    dial.terminate(); // SIGTERM
    QVERIFY(dial.waitForFinished(Generous));
    const QStringList lines = outputLines(dial);
    QCOMPARE(dial.exitStatus(), QProcess::NormalExit);
    QCOMPARE(dial.exitCode(), 0);
    QVERIFY2(DisconnectedLine.match(lines.last()).hasMatch(), qPrintable(lines.join(u'\n')));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 0; }, Generous));
}

void TestVantorDial::reportsTheEncryption_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("encryption");
    QTest::addColumn<QString>("agreed");
    QTest::newRow("PPTP, required") << "pptp"
                                    << "require"
                                    << "mppe-128-stateless";
    QTest::newRow("PPTP, none") << "pptp"
                                << "none"
                                << "none";
    QTest::newRow("L2TP, optional") << "l2tp"
                                    << "optional"
                                    << "mppe-128-stateless";
}

void TestVantorDial::reportsTheEncryption() {
    QFETCH(QString, mode);
    QFETCH(QString, encryption);
    QFETCH(QString, agreed);
    auto gateway = startGateway(authSet(QStringLiteral("mschapv2")), MppeOffer::Stateless);
    QVERIFY(gateway);
    if (mode == u"pptp" && gateway->pptpPort() == 0)
        QSKIP(qPrintable(QString::fromStdString("no PPTP: " + gateway->pptpProblem())));
    QFile file(m_dir.filePath(QStringLiteral("password")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("pw1234\n");
    file.close();
    const std::uint16_t port = mode == u"pptp" ? gateway->pptpPort() : gateway->port();
    QProcess dial;
    dial.start(QStringLiteral(VANTOR_DIAL_PATH),
               {"--server",        "127.0.0.1",     "--mode",   mode,
                "--user",          "dialtest",      "--auth",   "mschapv2",
                "--encryption",    encryption,      "--port",   QString::number(port),
                "--password-file", file.fileName(), "--up-for", "1",
                "--ping",          "peer",          "--count",  "1"});
    QVERIFY(dial.waitForFinished(Generous));
    const QStringList lines = outputLines(dial);
    QVERIFY2(dial.exitCode() == 0, qPrintable(lines.join(u'\n')));
    QVERIFY2(lines.contains(QStringLiteral("connected local=10.77.0.10 peer=10.77.0.1 "
                                           "dns=10.77.0.53,10.77.1.53 encryption=") +
                            agreed),
             qPrintable(lines.join(u'\n')));
    QVERIFY2(lines.filter(QStringLiteral("ping 10.77.0.1 seq=1 time=")).size() == 1,
             qPrintable(lines.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestVantorDial)
#include "tst_vantor_dial.moc"
