// The dialer against an L2TP server it was not written with: Debian's SoftEther VPN server
// with raw L2TP (no IPsec) and its SecureNAT, in a network namespace of its own joined to the
// test's by a veth pair. The real vantor-dial program dials it with PAP and MS-CHAPv2 users,
// pings the SecureNAT gateway through the tunnel, and is refused with a wrong password.
//
// The server keeps its files at fixed paths; whatever was there is moved aside for the test
// and put back afterwards. Its L2TP loop can hang when it has more than one tunnel, so the
// dials run one at a time, always end with a full tear-down, and the server is started afresh
// when a dial gets no tunnel within 3 s. Root only; skipped when the server cannot run here.

#include "support/own_netns.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString ServerBinary = QStringLiteral("/usr/libexec/softether/vpnserver/vpnserver");
const QString ConfigPath = QStringLiteral("/var/lib/softether/vpn_server.config");
// Every place the server writes to.
const QStringList ServerDirectories = {QStringLiteral("/var/lib/softether"),
                                       QStringLiteral("/var/log/softether"),
                                       QStringLiteral("/run/softether")};
const QString OurAddress = QStringLiteral("198.18.9.1");
const QString ServerAddress = QStringLiteral("198.18.9.2");
const QString SecureNatGateway = QStringLiteral("192.168.30.1");
constexpr int Generous = 30000;      // ms
constexpr int TunnelWaitMs = 3000;   // no tunnel by then: the server's L2TP loop is stuck
constexpr int ServerStartMs = 15000; // it opens UDP 1701 about 1.5 s after starting
constexpr quint16 L2tpPort = 1701;

// Only what the test needs: the administration port for vpncmd on the namespace's own
// addresses, raw L2TP into the DEFAULT hub, and every feature that reaches out to the
// Internet (dynamic DNS, keep-alive, NAT traversal, VPN Azure) off. The server fills in the
// rest with its defaults and makes its own certificate.
const char* const ServerConfig = R"(declare root
{
	declare DDnsClient
	{
		bool Disabled true
	}
	declare IPsec
	{
		bool EtherIP_IPsec false
		string L2TP_DefaultHub DEFAULT
		bool L2TP_IPsec false
		bool L2TP_Raw true
	}
	declare ListenerList
	{
		declare Listener0
		{
			bool Enabled true
			uint Port 5555
		}
	}
	declare ServerConfiguration
	{
		bool DisableNatTraversal true
		bool EnableVpnAzure false
		string PortsUDP $
		bool UseKeepConnect false
	}
}
)";

QString randomSecret() {
    return QString::number(QRandomGenerator::system()->generate64(), 36);
}

ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(qPrintable(path), &info) == 0 ? info.st_ino : 0;
}

// The ids of the live server processes, in the given network namespace (0: any).
QList<qint64> serverProcesses(ino_t namespaceInode) {
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString proc = QStringLiteral("/proc/") + entry;
        if (QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget() != ServerBinary)
            continue; // not it, or a zombie
        if (namespaceInode == 0 || inodeOf(proc + QStringLiteral("/ns/net")) == namespaceInode)
            out << pid;
    }
    return out;
}

// Whether a process has the UDP port open (its namespace's table, from /proc).
bool listensOnUdp(qint64 pid, quint16 port) {
    QFile table(QStringLiteral("/proc/%1/net/udp").arg(pid));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QString local = QStringLiteral(":%1 ").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    return QString::fromLatin1(table.readAll()).contains(local);
}

// The server's directories moved aside, and put back when the test is done.
class SavedDirectories {
public:
    QString save() {
        for (const QString& path : ServerDirectories) {
            const QString aside = path + QStringLiteral(".vantor-test-") +
                                  QString::number(QCoreApplication::applicationPid());
            if (QFileInfo::exists(path)) {
                if (!QDir().rename(path, aside))
                    return QStringLiteral("cannot move %1 aside").arg(path);
                m_moved << qMakePair(path, aside);
            } else {
                m_created << path;
            }
        }
        return fresh();
    }
    // Empty directories for a server starting from scratch.
    QString fresh() {
        for (const QString& path : ServerDirectories) {
            QDir(path).removeRecursively();
            if (!QDir().mkpath(path))
                return QStringLiteral("cannot create %1").arg(path);
        }
        return {};
    }
    void restore() {
        for (const QString& path : std::as_const(m_created))
            QDir(path).removeRecursively();
        for (const auto& [path, aside] : std::as_const(m_moved)) {
            QDir(path).removeRecursively();
            QDir().rename(aside, path);
        }
        m_created.clear();
        m_moved.clear();
    }

private:
    QList<QPair<QString, QString>> m_moved;
    QStringList m_created;
};

struct DialOutcome {
    QStringList lines;
    int exitCode = -1;
    bool gotTunnel = false; // the server answered and the call came up
};

} // namespace

class TestSoftEtherDial : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void usersConnectAndPing_data();
    void usersConnectAndPing();
    void wrongPasswordIsRefused_data();
    void wrongPasswordIsRefused();

private:
    QString startServer();
    void stopServer();
    QString configureServer();
    DialOutcome dialOnce(const QString& user, const QString& password, const QString& auth,
                         bool ping, const QString& encryption);
    DialOutcome dial(const QString& user, const QString& password, const QString& auth, bool ping,
                     const QString& encryption = QStringLiteral("optional"));

    QString m_namespace;
    ino_t m_namespaceInode = 0;
    SavedDirectories m_saved;
    bool m_directoriesSaved = false;
    QProcess m_launcher;
    QTemporaryDir m_dir;
    QMap<QString, QString> m_passwords; // user -> password
};

void TestSoftEtherDial::initTestCase() {
    QString skip = vantor::test::enterDialNamespace();
    if (skip.isEmpty() && (!QFileInfo(ServerBinary).isExecutable() ||
                           QStandardPaths::findExecutable(QStringLiteral("vpncmd")).isEmpty()))
        skip = QStringLiteral("the SoftEther VPN server is not installed "
                              "(softether-vpnserver, softether-vpncmd: scripts/install-deps)");
    if (skip.isEmpty() && !serverProcesses(0).isEmpty())
        skip = QStringLiteral("a SoftEther VPN server already runs on this machine; its files "
                              "are left alone");
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(m_dir.isValid());

    // The server daemonizes; as the subreaper of everything started here, the test gets its
    // processes back when they end and reaps them, instead of leaving zombies behind.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    m_namespace = QStringLiteral("vantor-se-%1").arg(QCoreApplication::applicationPid());
    const QString near = QStringLiteral("vsea%1").arg(QCoreApplication::applicationPid());
    const QString far = QStringLiteral("vseb%1").arg(QCoreApplication::applicationPid());
    QString error = vantor::test::runIpSteps({
        {"netns", "add", m_namespace},
        {"link", "add", near, "type", "veth", "peer", "name", far, "netns", m_namespace},
        {"addr", "add", OurAddress + "/24", "dev", near},
        {"link", "set", near, "up"},
        {"-n", m_namespace, "link", "set", "lo", "up"},
        {"-n", m_namespace, "addr", "add", ServerAddress + "/24", "dev", far},
        {"-n", m_namespace, "link", "set", far, "up"},
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_namespaceInode = inodeOf(QStringLiteral("/run/netns/") + m_namespace);
    QVERIFY(m_namespaceInode != 0);

    error = m_saved.save();
    m_directoriesSaved = true;
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_passwords = {{QStringLiteral("paptest"), randomSecret()},
                   {QStringLiteral("mschaptest"), randomSecret()}};
    error = startServer();
    if (!error.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the SoftEther VPN server cannot start here: ") + error));
}

void TestSoftEtherDial::cleanupTestCase() {
    stopServer();
    if (m_directoriesSaved)
        m_saved.restore();
    if (!m_namespace.isEmpty())
        vantor::test::runIp({"netns", "del", m_namespace});
}

// Starts the server from scratch in its namespace and sets up the hub, the users and
// SecureNAT. Why it did not come up, or empty.
QString TestSoftEtherDial::startServer() {
    if (const QString error = m_saved.fresh(); !error.isEmpty())
        return error;
    QFile config(ConfigPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(ServerConfig) < 0)
        return QStringLiteral("cannot write %1").arg(ConfigPath);
    config.close();
    // "execsvc" runs the server without the init script's helpers; it forks a watchdog
    // and a worker, found later by their namespace.
    m_launcher.setProgram(QStringLiteral("ip"));
    m_launcher.setArguments({"netns", "exec", m_namespace, ServerBinary, "execsvc"});
    m_launcher.setProcessChannelMode(QProcess::MergedChannels);
    m_launcher.start();
    if (!m_launcher.waitForStarted(Generous))
        return m_launcher.errorString();
    if (const QString error = configureServer(); !error.isEmpty())
        return error;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ServerStartMs) {
        for (const qint64 pid : serverProcesses(m_namespaceInode))
            if (listensOnUdp(pid, L2tpPort))
                return {};
        QTest::qWait(100);
    }
    return QStringLiteral("no L2TP on UDP %1 after %2 s").arg(L2tpPort).arg(ServerStartMs / 1000);
}

// The hub, the users and SecureNAT, through the administration port once it answers.
QString TestSoftEtherDial::configureServer() {
    QFile commands(m_dir.filePath(QStringLiteral("vpncmd.txt")));
    if (!commands.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write the vpncmd commands");
    commands.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QStringList lines = {QStringLiteral("HubCreate DEFAULT /PASSWORD:%1").arg(randomSecret()),
                         QStringLiteral("Hub DEFAULT")};
    for (auto user = m_passwords.cbegin(); user != m_passwords.cend(); ++user)
        lines
            << QStringLiteral("UserCreate %1 /GROUP:none /REALNAME:none /NOTE:none").arg(user.key())
            << QStringLiteral("UserPasswordSet %1 /PASSWORD:%2").arg(user.key(), user.value());
    lines << QStringLiteral("SecureNatEnable");
    commands.write(lines.join(u'\n').toUtf8() + "\n");
    commands.close();
    QElapsedTimer waited;
    waited.start();
    QString last;
    while (waited.elapsed() < ServerStartMs) {
        QProcess vpncmd;
        vpncmd.setProcessChannelMode(QProcess::MergedChannels);
        vpncmd.start(QStringLiteral("ip"),
                     {"netns", "exec", m_namespace, "vpncmd", "localhost:5555", "/SERVER",
                      "/IN:" + commands.fileName()});
        if (!vpncmd.waitForFinished(Generous))
            return QStringLiteral("vpncmd did not finish");
        const QString output = QString::fromUtf8(vpncmd.readAll());
        // Every command says so when it worked; the output echoes the commands, so only
        // the error lines are kept for the message.
        if (vpncmd.exitCode() == 0 &&
            output.count(QStringLiteral("The command completed successfully.")) == lines.size())
            return {};
        last = output.split(u'\n').filter(QStringLiteral("Error")).join(u' ');
        QTest::qWait(200);
    }
    return QStringLiteral("vpncmd could not set the server up: ") + last;
}

// Ends the server: the watchdog first, so it does not start a new worker, then the worker.
// It is killed outright; the test's copies of its files are thrown away anyway.
void TestSoftEtherDial::stopServer() {
    if (m_namespaceInode == 0)
        return;
    QList<qint64> pids = serverProcesses(m_namespaceInode);
    std::sort(pids.begin(), pids.end()); // the watchdog forks the worker, so it came first
    for (const qint64 pid : std::as_const(pids))
        ::kill(pid_t(pid), SIGKILL);
    for (const qint64 pid : std::as_const(pids))
        ::waitpid(pid_t(pid), nullptr, 0); // ours by now, as their subreaper
    if (m_launcher.state() != QProcess::NotRunning) {
        m_launcher.kill();
        m_launcher.waitForFinished(Generous);
    }
}

DialOutcome TestSoftEtherDial::dialOnce(const QString& user, const QString& password,
                                        const QString& auth, bool ping, const QString& encryption) {
    DialOutcome outcome;
    QFile passwordFile(m_dir.filePath(QStringLiteral("password")));
    if (!passwordFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return outcome;
    passwordFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    passwordFile.write(password.toUtf8() + "\n");
    passwordFile.close();
    QStringList arguments = {"--server",
                             ServerAddress,
                             "--mode",
                             "l2tp",
                             "--user",
                             user,
                             "--auth",
                             auth,
                             "--password-file",
                             passwordFile.fileName(),
                             "--encryption",
                             encryption,
                             "--no-default-route"};
    if (ping)
        arguments << QStringList{"--ping", SecureNatGateway, "--count", "2"};
    QProcess dialer;
    dialer.start(QStringLiteral(VANTOR_DIAL_PATH), arguments);
    if (!dialer.waitForStarted(Generous))
        return outcome;
    // The tunnel and the call are up once the carrier is ("DeviceConnected"); a dial that
    // ends before is not the server's hang either.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < TunnelWaitMs && dialer.state() == QProcess::Running) {
        dialer.waitForReadyRead(50);
        const QByteArray sofar = dialer.peek(1 << 16);
        if (sofar.contains("state 3 DeviceConnected") || sofar.contains("error ")) {
            outcome.gotTunnel = true;
            break;
        }
    }
    if (!outcome.gotTunnel && dialer.state() == QProcess::Running)
        dialer.terminate(); // hangs up: the half-made tunnel is ended properly
    dialer.waitForFinished(Generous);
    outcome.lines =
        QString::fromUtf8(dialer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    outcome.gotTunnel = outcome.gotTunnel || outcome.lines.contains("state 3 DeviceConnected");
    outcome.exitCode = dialer.exitStatus() == QProcess::NormalExit ? dialer.exitCode() : -1;
    return outcome;
}

// One dial; when the server gave no tunnel in time, once more against a fresh server.
DialOutcome TestSoftEtherDial::dial(const QString& user, const QString& password,
                                    const QString& auth, bool ping, const QString& encryption) {
    DialOutcome outcome = dialOnce(user, password, auth, ping, encryption);
    if (outcome.gotTunnel)
        return outcome;
    qWarning("no tunnel from the SoftEther server within %d ms: starting it afresh", TunnelWaitMs);
    stopServer();
    if (const QString error = startServer(); !error.isEmpty()) {
        qWarning("the SoftEther server did not start again: %s", qPrintable(error));
        return outcome;
    }
    return dialOnce(user, password, auth, ping, encryption);
}

void TestSoftEtherDial::usersConnectAndPing_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("encryption"); // what the dialer asks for
    // The server offers MS-CHAPv2 before PAP: the PAP user's dialer must Nak its way down.
    QTest::newRow("PAP user") << "paptest"
                              << "pap"
                              << "none";
    QTest::newRow("MS-CHAPv2 user") << "mschaptest"
                                    << "mschapv2"
                                    << "none";
    // MS-CHAPv2 yields MPPE keys, but this server's L2TP offers no CCP: a dialer that would
    // take encryption must still connect, clear.
    QTest::newRow("MS-CHAPv2 user, encryption optional") << "mschaptest"
                                                         << "mschapv2"
                                                         << "optional";
}

void TestSoftEtherDial::usersConnectAndPing() {
    QFETCH(QString, user);
    QFETCH(QString, auth);
    QFETCH(QString, encryption);
    const DialOutcome outcome = dial(user, m_passwords.value(user), auth, true, encryption);
    const QString all = outcome.lines.join(u'\n');
    QVERIFY2(outcome.gotTunnel, qPrintable("no tunnel from the server:\n" + all));
    QVERIFY2(outcome.exitCode == 0, qPrintable(all));
    QVERIFY2(outcome.lines.contains("state 8192 Connected"), qPrintable(all));
    // SecureNAT hands out 192.168.30.10 and up, and is the gateway and DNS server itself.
    const QRegularExpression connected(QStringLiteral(
        "^connected local=192\\.168\\.30\\.\\d+ peer=192\\.168\\.30\\.1 dns=192\\.168\\.30\\.1\\S* "
        "encryption=none$"));
    QVERIFY2(!outcome.lines.filter(connected).isEmpty(), qPrintable(all));
    // Both echoes through the tunnel come back from the SecureNAT gateway.
    const QRegularExpression reply(QStringLiteral("^ping 192\\.168\\.30\\.1 seq=\\d time="));
    QVERIFY2(outcome.lines.filter(reply).size() == 2, qPrintable(all));
    QVERIFY2(outcome.lines.last().startsWith("disconnected sent="), qPrintable(all));
    QVERIFY(!all.contains(m_passwords.value(user)));
}

void TestSoftEtherDial::wrongPasswordIsRefused_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("auth");
    // PAP: the server says no by LCP Terminate-Request alone; MS-CHAPv2: by E=691.
    QTest::newRow("PAP") << "paptest"
                         << "pap";
    QTest::newRow("MS-CHAPv2") << "mschaptest"
                               << "mschapv2";
}

void TestSoftEtherDial::wrongPasswordIsRefused() {
    QFETCH(QString, user);
    QFETCH(QString, auth);
    const DialOutcome outcome = dial(user, QStringLiteral("not-it"), auth, false);
    const QString all = outcome.lines.join(u'\n');
    QVERIFY2(outcome.gotTunnel, qPrintable("no tunnel from the server:\n" + all));
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(!outcome.lines.isEmpty() && outcome.lines.last().startsWith("error 691 "),
             qPrintable(all));
    QVERIFY(!outcome.lines.contains("state 8192 Connected"));
}

QTEST_GUILESS_MAIN(TestSoftEtherDial)
#include "tst_softether_dial.moc"
