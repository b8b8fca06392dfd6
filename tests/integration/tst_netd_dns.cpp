// DNS follows the tunnel, as the real vantor-netd program does it in a network namespace of the
// test's own: systemd-resolved played by the stand-in on a bus of the test's own (a fresh one
// for each test, so that it prints only that test's calls), and, where no resolved runs, the
// broker's resolver file in the test's folder. The dials are real: vantor-dial as an
// unprivileged user, and the dial engine of this process through the broker, against line
// gateways on loopback.

#include "netd/link_facts.h"
#include "netd/netd_client.h"
#include "netd/resolved_dns.h"
#include "socket_activated_broker.h"
#include "support/fake_resolved.h"
#include "support/own_netns.h"
#include "tunnel/dial_engine.h"
#include "tunnel/test_gateway.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <climits>
#include <grp.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantor;
using namespace std::chrono_literals;

namespace {

constexpr int Generous = 30000; // ms
constexpr uid_t User = 65534;   // nobody
constexpr gid_t OtherGroup = 65534;
const QString BrokerGroup = QStringLiteral("users");
constexpr gid_t BrokerGid = 100;
const QString Server = QStringLiteral("203.0.113.5"); // reached through the LAN's gateway

tunnel::Ipv4 ipv4(const char* text) {
    in_addr parsed{};
    ::inet_pton(AF_INET, text, &parsed);
    return ntohl(parsed.s_addr);
}

QString indexOf(const QString& interfaceName) {
    return QString::number(::if_nametoindex(qPrintable(interfaceName)));
}

// What a path holds, in words: "file MODE TEXT", "link TARGET" or "absent".
QString stateOf(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(name.constData(), &status) != 0)
        return QStringLiteral("absent");
    if (S_ISLNK(status.st_mode)) {
        char target[PATH_MAX] = {};
        const ssize_t length = ::readlink(name.constData(), target, sizeof target - 1);
        return QStringLiteral("link ") + QString::fromLocal8Bit(target, int(length));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    return QStringLiteral("file %1 ").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')) +
           QString::fromUtf8(file.readAll());
}

bool holdsTunnelServers(const QString& path) {
    const QString state = stateOf(path);
    return state.startsWith(QStringLiteral("file 0644 #")) &&
           state.contains(QStringLiteral("\nnameserver 10.9.0.53\nnameserver 10.9.0.54\n")) &&
           !state.contains(QStringLiteral("192.168."));
}

void writeFile(const QString& path, const QByteArray& text, mode_t mode = 0644) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
    file.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

// The dial of the engine tests: the gateway's user, the default route through the link.
tunnel::DialRequest dialRequest(std::uint16_t port) {
    tunnel::DialRequest r;
    r.server = "127.0.0.1";
    r.port = port;
    r.ppp.lcp.acceptedAuth = tunnel::AuthSet{false, false, true};
    r.ppp.ipcp.requestDns = true;
    r.ppp.credentials = tunnel::Credentials(tunneltest::DialUser, tunneltest::DialPassword);
    r.defaultRoute = true;
    r.farewellLimit = 1s;
    return r;
}

// A gateway on net 10.<net>.0.0 whose IPCP gives 10.<net>.0.53 as DNS server.
std::unique_ptr<tunnel::LineGateway> gatewayWithDns(int net) {
    tunnel::GatewayConfig config = tunneltest::gatewayConfig(net);
    config.primaryDns = tunneltest::ip(10, net, 0, 53);
    return tunneltest::startGateway(std::move(config));
}

} // namespace

class TestNetdDns : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void eachConnectRoutesAllNamesToTheTunnel_data();
    void eachConnectRoutesAllNamesToTheTunnel();
    void chosenServersGoToEachNewTun();
    void resolverFileRewrittenThenRestored_data();
    void resolverFileRewrittenThenRestored();
    void resolverFileBackAfterBrokerKilled_data();
    void resolverFileBackAfterBrokerKilled();
    void adapterGetsBackExactlyWhatItHad_data();
    void adapterGetsBackExactlyWhatItHad();
    void oneJournalEntryPerLink();

private:
    void startBroker();
    void stopBroker(int signal = SIGTERM);
    // A helper client as the unprivileged user of the broker's group, running `commands`, once it
    // has printed `lines` lines (each an answer, or "holding").
    QProcess* startClient(const QStringList& commands, int lines);
    // The stand-in's calls up to `last`, with "%1" standing for the link `index` in both.
    QStringList callsUntil(const QString& last, const QString& index);
    QString socketPath() const { return m_dir.filePath(QStringLiteral("netd.sock")); }
    QString resolvConf() const { return m_dir.filePath(QStringLiteral("resolv.conf")); }
    // In a folder of the broker's own, as its unit's runtime directory.
    QString journal() const { return m_dir.filePath(QStringLiteral("netd/journal")); }

    QTemporaryDir m_dir;
    vantor::test::FakeResolved m_resolved{m_dir.filePath(QStringLiteral("dbus")),
                                          QStringLiteral(RESOLVED_HELPER_PATH)};
    // Started as its socket unit starts it, anew for each test.
    std::unique_ptr<vantor::test::SocketActivatedBroker> m_broker;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

void TestNetdDns::initTestCase() {
    QString skip = vantor::test::enterDialNamespace();
    if (skip.isEmpty())
        skip = vantor::test::buildLan();
    if (skip.isEmpty() && !::getgrnam("users"))
        skip = QStringLiteral("the group users does not exist");
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(m_dir.isValid());
    // The unprivileged clients reach the socket and the password file through this directory.
    QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
    writeFile(m_dir.filePath(QStringLiteral("password")), "pw1234\n");
}

void TestNetdDns::init() {
    // The broker runs as the user its unit names; the test's bus lets it in.
    m_broker = std::make_unique<vantor::test::SocketActivatedBroker>();
    QVERIFY2(m_broker->identity().problem.isEmpty(), qPrintable(m_broker->identity().problem));
    m_resolved.allowUser(m_broker->identity().uid);
    QString error = m_resolved.startBus();
    if (error.isEmpty())
        error = m_resolved.startFake();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = m_broker->listen(socketPath(), journal(),
                             {"--group", BrokerGroup, "--resolv-conf", resolvConf()});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // As the socket unit makes it: root's, the group's to use.
    const QByteArray socket = QFile::encodeName(socketPath());
    QVERIFY(::chown(socket.constData(), 0, BrokerGid) == 0);
    QVERIFY(::chmod(socket.constData(), 0660) == 0);
    startBroker();
}

void TestNetdDns::cleanup() {
    for (auto& process : m_processes) {
        process->kill();
        process->waitForFinished(Generous);
    }
    m_processes.clear();
    stopBroker();
    m_broker.reset();
    QFile::remove(socketPath());
    m_resolved.stop();
    QFile::remove(resolvConf());
    QVERIFY(QTest::qWaitFor([] { return vantor::test::dialInterfaces().isEmpty(); }, Generous));
}

void TestNetdDns::startBroker() {
    QVERIFY(m_broker->start());
}

void TestNetdDns::stopBroker(int signal) {
    if (m_broker)
        m_broker->stop(signal);
}

QProcess* TestNetdDns::startClient(const QStringList& commands, int lines) {
    auto client = std::make_unique<QProcess>();
    client->start(QStringLiteral(HELPER_PATH),
                  QStringList{"--socket", socketPath(), "--uid", QString::number(User), "--gid",
                              QString::number(OtherGroup), "--group", QString::number(BrokerGid)} +
                      commands);
    if (!client->waitForStarted(Generous))
        return nullptr;
    QProcess* raw = client.get();
    m_processes.push_back(std::move(client));
    const bool answered = QTest::qWaitFor(
        [&] {
            raw->waitForReadyRead(50);
            return raw->peek(1 << 16).count('\n') >= lines || raw->state() == QProcess::NotRunning;
        },
        Generous);
    const QByteArray output = raw->peek(1 << 16);
    if (!answered || output.count('\n') < lines || output.contains("error")) {
        qWarning("the client said: %s", output.constData());
        return nullptr;
    }
    return raw;
}

QStringList TestNetdDns::callsUntil(const QString& last, const QString& index) {
    QStringList calls = m_resolved.callsUntil(last.arg(index));
    // The link is each call's second word.
    for (QString& call : calls) {
        QStringList words = call.split(u' ');
        if (words.size() > 1 && words[1] == index)
            words[1] = QStringLiteral("%1");
        call = words.join(u' ');
    }
    return calls;
}

void TestNetdDns::eachConnectRoutesAllNamesToTheTunnel_data() {
    QTest::addColumn<bool>("asUser");
    QTest::newRow("a user, through the broker") << true;
    QTest::newRow("root, in its own process") << false;
}

// vantor-dial with the default route: its TUN gets "~." before the line's server and then the
// default route for names; a resolved that restarts gets them again; the hang-up hands the link
// back.
void TestNetdDns::eachConnectRoutesAllNamesToTheTunnel() {
    QFETCH(bool, asUser);
    auto gateway = gatewayWithDns(78);
    QVERIFY(gateway);
    auto dial = std::make_unique<QProcess>();
    QProcess& dialer = *dial;
    m_processes.push_back(std::move(dial));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.remove(QStringLiteral("VANTOR_NETD_SOCKET"));
    if (asUser) {
        environment.insert(QStringLiteral("VANTOR_NETD_SOCKET"), socketPath());
        dialer.setChildProcessModifier([] {
            const gid_t groups[] = {BrokerGid};
            if (::setgroups(1, groups) != 0 || ::setgid(OtherGroup) != 0 || ::setuid(User) != 0)
                ::_exit(99);
        });
    }
    dialer.setProcessEnvironment(environment);
    dialer.start(QStringLiteral(VANTOR_DIAL_PATH),
                 {"--server", "127.0.0.1", "--mode", "l2tp", "--user", "dialtest", "--auth",
                  "mschapv2", "--port", QString::number(gateway->port()), "--password-file",
                  m_dir.filePath(QStringLiteral("password")), "--default-route"});
    QVERIFY(dialer.waitForStarted(Generous));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     dialer.waitForReadyRead(50);
                     return dialer.peek(1 << 16).contains("\ndns ") ||
                            dialer.state() == QProcess::NotRunning;
                 },
                 Generous),
             dialer.peek(1 << 16).constData());
    QVERIFY2(dialer.peek(1 << 16).contains("\ndns 10.78.0.53\n"),
             (dialer.peek(1 << 16) + dialer.readAllStandardError()).constData());
    const QStringList tuns = vantor::test::dialInterfaces();
    QCOMPARE(tuns.size(), 1);
    const QString tun = indexOf(tuns[0]);
    const QStringList setUp{"SetLinkDomains %1 ~.", "SetLinkDNS %1 10.78.0.53"};
    QCOMPARE(callsUntil(QStringLiteral("SetLinkDefaultRoute %1 yes"), tun), setUp);

    // resolved restarts and has forgotten the link.
    m_resolved.stopFake();
    QCOMPARE(m_resolved.startFake(), QString());
    QCOMPARE(callsUntil(QStringLiteral("SetLinkDefaultRoute %1 yes"), tun), setUp);

    ::kill(static_cast<pid_t>(dialer.processId()), SIGTERM);
    QCOMPARE(callsUntil(QStringLiteral("RevertLink %1"), tun), QStringList{});
    QVERIFY(dialer.waitForFinished(Generous));
    QCOMPARE(dialer.exitCode(), 0);
}

// The servers chosen for the VPN adapter: on the first TUN instead of the line's, changed at
// once while connected, on the next TUN after a line change, and the line's again when the
// choice is taken back.
void TestNetdDns::chosenServersGoToEachNewTun() {
    auto first = gatewayWithDns(78);
    auto second = gatewayWithDns(79);
    QVERIFY(first && second);
    netd::NetdClient client(socketPath().toStdString());
    tunnel::DialEngine engine(std::make_shared<netd::BrokerPrivileges>(client));
    auto connect = [&](std::uint16_t port) -> QString {
        if (!engine.dial(dialRequest(port), nullptr))
            return {};
        (void)QTest::qWaitFor(
            [&] { return engine.status().progress == tunnel::DialProgress::Connected; }, Generous);
        return indexOf(QString::fromStdString(engine.status().projection.interfaceName));
    };
    auto hangUp = [&] {
        engine.hangUp();
        return engine.waitUntilIdle(5s);
    };
    const QStringList chosen{"SetLinkDomains %1 ~.", "SetLinkDNS %1 9.9.9.9 149.112.112.112"};
    const QStringList changed{"SetLinkDomains %1 ~.", "SetLinkDNS %1 8.8.8.8"};
    const QString defaultRoute = QStringLiteral("SetLinkDefaultRoute %1 yes");

    engine.setDnsServers({ipv4("9.9.9.9"), ipv4("149.112.112.112")});
    const QString tun = connect(first->port());
    QVERIFY(tun != QLatin1String("0"));
    QCOMPARE(callsUntil(defaultRoute, tun), chosen);
    engine.setDnsServers({ipv4("8.8.8.8")});
    QCOMPARE(callsUntil(defaultRoute, tun), changed);
    QVERIFY(hangUp());
    QCOMPARE(callsUntil(QStringLiteral("RevertLink %1"), tun), QStringList{});

    // A line change: another server, a new TUN, the same choice.
    const QString next = connect(second->port());
    QVERIFY(next != QLatin1String("0") && next != tun);
    QCOMPARE(callsUntil(defaultRoute, next), changed);
    QCOMPARE(engine.status().projection.tunnelDns, std::vector<tunnel::Ipv4>{ipv4("8.8.8.8")});
    engine.setDnsServers({});
    QCOMPARE(callsUntil(defaultRoute, next),
             (QStringList{"SetLinkDomains %1 ~.", "SetLinkDNS %1 10.79.0.53"}));
    QVERIFY(hangUp());
    QCOMPARE(callsUntil(QStringLiteral("RevertLink %1"), next), QStringList{});
}

void TestNetdDns::resolverFileRewrittenThenRestored_data() {
    QTest::addColumn<QString>("otherWriter");
    QTest::addColumn<QString>("restored");
    const QString theirs = QStringLiteral("file 0644 nameserver 192.168.1.99\n");
    const QString original = QStringLiteral("file 0640 nameserver 192.168.1.1\nsearch lan\n");
    // What another program leaves while the tunnel is up is what the system wants after it.
    QTest::newRow("another program renames its file over ours") << "rename" << theirs;
    QTest::newRow("another program writes into ours") << "write" << theirs;
    // Taking the file away replaces nothing: what was there before comes back.
    QTest::newRow("another program removes ours") << "remove" << original;
}

// Without resolved: the tunnel's servers written in place of the file, written again after
// another program replaced them, and the file put back when the client's connection closes.
void TestNetdDns::resolverFileRewrittenThenRestored() {
    QFETCH(QString, otherWriter);
    QFETCH(QString, restored);
    m_resolved.stopFake(); // the bus stays, with nobody owning resolved's name
    writeFile(resolvConf(), "nameserver 192.168.1.1\nsearch lan\n", 0640);
    QProcess* client =
        startClient({"tun vantor%d", "configure last 10.9.0.2 10.9.0.1 1400",
                     "routes last " + Server, "dns last 10.9.0.53,10.9.0.54", "hold"},
                    5);
    QVERIFY(client);
    QVERIFY2(holdsTunnelServers(resolvConf()), qPrintable(stateOf(resolvConf())));

    if (otherWriter == QLatin1String("rename")) {
        const QString replacement = resolvConf() + QStringLiteral(".dhcp");
        writeFile(replacement, "nameserver 192.168.1.99\n");
        QVERIFY(::rename(QFile::encodeName(replacement).constData(),
                         QFile::encodeName(resolvConf()).constData()) == 0);
    } else if (otherWriter == QLatin1String("write")) {
        writeFile(resolvConf(), "nameserver 192.168.1.99\n");
    } else {
        QVERIFY(QFile::remove(resolvConf()));
    }
    QVERIFY2(QTest::qWaitFor([this] { return holdsTunnelServers(resolvConf()); }, 5000),
             qPrintable(stateOf(resolvConf())));

    client->kill();
    QVERIFY(client->waitForFinished(Generous));
    // The copy beside the file goes right after the file is back.
    const QString kept = resolvConf() + QStringLiteral(".vantor-saved");
    QVERIFY2(QTest::qWaitFor(
                 [&] { return stateOf(resolvConf()) == restored && !QFile::exists(kept); }, 5000),
             qPrintable(stateOf(resolvConf())));
}

void TestNetdDns::resolverFileBackAfterBrokerKilled_data() {
    QTest::addColumn<QString>("original");
    QTest::addColumn<bool>("replacedMeanwhile");
    QTest::addColumn<bool>("rebooted");
    QTest::newRow("a file of mode 0600") << "file" << false << false;
    QTest::newRow("an empty file") << "empty" << false << false;
    QTest::newRow("a symbolic link") << "link" << false << false;
    QTest::newRow("nothing") << "absent" << false << false;
    QTest::newRow("a file, replaced by another program while no broker ran")
        << "file" << true << false;
    // The journal lives in /run, which a reboot empties; the copy beside the file stays.
    QTest::newRow("a symbolic link, the machine went down: no journal") << "link" << false << true;
}

// A broker killed while the tunnel's servers are in the file leaves them there; the next one
// puts back what was there before, from its journal, before it serves anyone (unless another
// program has written the file since).
void TestNetdDns::resolverFileBackAfterBrokerKilled() {
    QFETCH(QString, original);
    QFETCH(bool, replacedMeanwhile);
    QFETCH(bool, rebooted);
    m_resolved.stopFake();
    const QString kept = resolvConf() + QStringLiteral(".vantor-saved");
    const QString target = m_dir.filePath(QStringLiteral("run-resolv.conf"));
    writeFile(target, "nameserver 192.168.1.53\n");
    if (original == QLatin1String("file"))
        writeFile(resolvConf(), "# the LAN's\nnameserver 192.168.1.1\n", 0600);
    else if (original == QLatin1String("empty"))
        writeFile(resolvConf(), "");
    else if (original == QLatin1String("link"))
        QVERIFY(QFile::link(target, resolvConf()));
    const QString before = stateOf(resolvConf());
    QProcess* client =
        startClient({"tun vantor%d", "configure last 10.9.0.2 10.9.0.1 1400",
                     "routes last " + Server, "dns last 10.9.0.53,10.9.0.54", "hold"},
                    5);
    QVERIFY(client);
    QVERIFY2(holdsTunnelServers(resolvConf()), qPrintable(stateOf(resolvConf())));
    // A link is replaced, never written through.
    QCOMPARE(stateOf(target), QStringLiteral("file 0644 nameserver 192.168.1.53\n"));

    QVERIFY(QFile::exists(kept));

    stopBroker(SIGKILL);
    QVERIFY(holdsTunnelServers(resolvConf()));
    if (replacedMeanwhile)
        writeFile(resolvConf(), "nameserver 192.168.1.77\n");
    if (rebooted) {
        QVERIFY(QFile::remove(journal()));
        for (auto& process : m_processes)
            process->kill(); // and no client either
    }
    startBroker();
    // What another program wrote since is newer than what the journal kept.
    QCOMPARE(stateOf(resolvConf()),
             replacedMeanwhile ? QStringLiteral("file 0644 nameserver 192.168.1.77\n") : before);
    QCOMPARE(stateOf(target), QStringLiteral("file 0644 nameserver 192.168.1.53\n"));
    QVERIFY(!QFile::exists(journal()));
    QVERIFY(!QFile::exists(kept));
}

// The servers the user chose for the local network go on the adapter of the default route for
// the time of the connection, its own domains kept; when the connection ends the adapter gets back
// exactly what resolved reported for it before (not what RevertLink would leave).
void TestNetdDns::adapterGetsBackExactlyWhatItHad_data() {
    QTest::addColumn<bool>("brokerKilled");
    QTest::newRow("the connection ends") << false;
    // The journal entry holds what the adapter had: the next broker puts it back.
    QTest::newRow("the broker is killed") << true;
}

void TestNetdDns::adapterGetsBackExactlyWhatItHad() {
    QFETCH(bool, brokerKilled);
    const int adapter = netd::defaultRouteLink();
    QVERIFY(adapter > 0);
    const QString link = QString::number(adapter);
    // What the machine's network configuration gave the adapter.
    netd::ResolvedDns dns;
    netd::ResolvedDns::LinkDns original;
    original.servers = {{AF_INET, {192, 168, 1, 1}},
                        {AF_INET6, {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
    original.domains = {{"lan", false}, {"corp.example", true}};
    QCOMPARE(QString::fromStdString(dns.restoreLink(adapter, original)), QString());
    QCOMPARE(callsUntil(QStringLiteral("SetLinkDomains %1 lan ~corp.example"), link),
             QStringList{"SetLinkDNS %1 192.168.1.1 family=10/bytes=16"});

    QProcess* client = startClient({"dns " + link + " 9.9.9.9", "hold"}, 2);
    QVERIFY(client);
    QCOMPARE(callsUntil(QStringLiteral("SetLinkDNS %1 9.9.9.9"), link), QStringList{"GetLink %1"});
    netd::ResolvedDns::LinkDns now;
    QCOMPARE(QString::fromStdString(dns.readLink(adapter, now)), QString());
    QCOMPARE(now.domains, original.domains);
    QCOMPARE(now.servers.size(), std::size_t(1));

    if (brokerKilled) {
        stopBroker(SIGKILL);
        startBroker();
    }
    client->kill();
    QVERIFY(client->waitForFinished(Generous));
    QCOMPARE(callsUntil(QStringLiteral("SetLinkDomains %1 lan ~corp.example"), link),
             (QStringList{"GetLink %1", "SetLinkDNS %1 192.168.1.1 family=10/bytes=16"}));
    QCOMPARE(QString::fromStdString(dns.readLink(adapter, now)), QString());
    QVERIFY(now == original);
    QVERIFY(!QFile::exists(journal()));
}

// However often a caller sets its tunnel's servers, the journal holds one entry for the link,
// and resolved is asked once for servers it has already.
void TestNetdDns::oneJournalEntryPerLink() {
    QProcess* client = startClient(
        {"tun vantor%d", "repeat 500 dns last 10.9.0.53", "dns last 10.9.0.54", "hold"}, 4);
    QVERIFY(client);
    const QStringList tuns = vantor::test::dialInterfaces();
    QCOMPARE(tuns.size(), 1);
    const QString tun = indexOf(tuns[0]);
    QCOMPARE(callsUntil(QStringLiteral("SetLinkDNS %1 10.9.0.54"), tun),
             (QStringList{"SetLinkDomains %1 ~.", "SetLinkDNS %1 10.9.0.53",
                          "SetLinkDefaultRoute %1 yes", "SetLinkDomains %1 ~."}));
    QFile journalFile(journal());
    QVERIFY(journalFile.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(journalFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^dns "))),
             QStringList{QStringLiteral("dns ") + tun});
}

QTEST_GUILESS_MAIN(TestNetdDns)
#include "tst_netd_dns.moc"
