// The network broker as its unit runs it: the real vantor-netd program in a network namespace of
// the test's own, with clients that are real processes running as an unprivileged user (a helper
// client, and vantor-dial itself). What the broker refuses, whom it lets in, that clients are kept
// apart, and that nothing stays behind when a client or the broker itself is killed.

#include "netd/netd_protocol.h"
#include "support/fake_resolved.h"
#include "support/own_netns.h"
#include "tunnel/test_gateway.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <grp.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
const QString Bypass = QStringLiteral("198.51.100.7");

bool routeExists(const QString& destination) {
    for (const QJsonValue& route : vantor::test::ipJson({"-4", "route", "show"}))
        if (route[QStringLiteral("dst")].toString() == destination)
            return true;
    return false;
}

// The broker's firewall table as nft lists it, or empty when there is none.
QString guardTable() {
    QProcess nft;
    nft.start(QStringLiteral("nft"), {"list", "table", "inet", "vantor_guard"});
    if (!nft.waitForFinished(Generous) || nft.exitCode() != 0)
        return {};
    return QString::fromUtf8(nft.readAllStandardOutput());
}

// What the broker changed: its routes, its TUN interfaces and its firewall table.
QStringList traces() {
    QStringList found;
    for (const QString& destination :
         {Server, Bypass, QStringLiteral("0.0.0.0/1"), QStringLiteral("128.0.0.0/1")})
        if (routeExists(destination))
            found << destination;
    if (!guardTable().isEmpty())
        found << QStringLiteral("table");
    return found + vantor::test::dialInterfaces();
}

// One raw exchange: the bytes as sent, the reply as decoded (nothing when the broker closed).
std::optional<netd::Reply> exchange(const QString& socketPath, const tunnel::Bytes& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), path.size());
    std::optional<netd::Reply> reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        tunnel::Bytes in(4 + netd::MaxMessageSize);
        std::size_t have = 0;
        for (;;) {
            const ssize_t got = ::read(fd, in.data() + have, in.size() - have);
            if (got <= 0)
                break;
            have += static_cast<std::size_t>(got);
            const auto length = netd::frameLength(tunnel::ByteView(in.data(), have));
            if (length && *length != 0) {
                reply = netd::decodeReply(tunnel::ByteView(in.data() + 4, *length - 4));
                break;
            }
        }
    }
    ::close(fd);
    return reply;
}

tunnel::Bytes request(netd::Operation operation, std::function<void(netd::Request&)> fill = {}) {
    netd::Request r;
    r.operation = operation;
    r.id = 7;
    if (fill)
        fill(r);
    return netd::encodeRequest(r);
}

// A message with a payload of our own making.
tunnel::Bytes raw(std::initializer_list<std::uint8_t> payload) {
    tunnel::Bytes out;
    tunnel::appendU32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Whether the call the stand-in for resolved was waited for came (it prints what came before).
bool came(const QStringList& before) {
    if (!before.isEmpty() && before.last().contains(QStringLiteral("never came"))) {
        qWarning("%s", qPrintable(before.join(u'|')));
        return false;
    }
    return true;
}

tunnel::Ipv4 ipv4(const char* text) {
    in_addr parsed{};
    ::inet_pton(AF_INET, text, &parsed);
    return ntohl(parsed.s_addr);
}

} // namespace

class TestNetdBroker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void refusesBadRequests_data();
    void refusesBadRequests();
    void letsInOnlyTheGroup_data();
    void letsInOnlyTheGroup();
    void keepsClientsApart();
    void killedClientLeavesNothing();
    void hungUpTunnelsFreeTheirRoom();
    void restartedBrokerUndoesWhatTheDeadOneLeft();
    void dialsAsAUserThroughTheBroker_data();
    void dialsAsAUserThroughTheBroker();
    void guardTableFollowsItsConnection();
    void guardOutlivesTheBrokerForItsGrace_data();
    void guardOutlivesTheBrokerForItsGrace();
    void clientSetsItsGuardAgainAfterARestart();
    void greSocketKeepsTheTableWhileItIsOpen();
    void greCallIdsBelongToOneSocketEach();
    void journalFolderIsMadeOrTheDialSaysWhyNot_data();
    void journalFolderIsMadeOrTheDialSaysWhyNot();

private:
    void startBroker(int guardGraceSeconds = 30, const QString& journal = {});
    // vantor-dial as a plain user of the broker's group, through the test's line gateway.
    void startDialer(QProcess& dial, const QString& mode, std::uint16_t port);
    void stopBroker(int signal = SIGTERM);
    // A helper client as `uid` with these groups, running `commands`.
    QProcess* startClient(const QStringList& commands, uid_t uid = User,
                          const QList<gid_t>& groups = {BrokerGid});
    // The client's output lines once it has printed `count` of them.
    QStringList linesOf(QProcess* client, int count);
    QString socketPath() const { return m_dir.filePath(QStringLiteral("netd.sock")); }

    QTemporaryDir m_dir;
    // What the brokers tell systemd-resolved reaches this stand-in.
    vantor::test::FakeResolved m_resolved{m_dir.filePath(QStringLiteral("dbus")),
                                          QStringLiteral(RESOLVED_HELPER_PATH)};
    QProcess m_broker;
    std::vector<std::unique_ptr<QProcess>> m_clients;
};

void TestNetdBroker::initTestCase() {
    QString skip = vantor::test::enterDialNamespace();
    if (skip.isEmpty())
        skip = vantor::test::buildLan();
    if (skip.isEmpty() && !::getgrnam("users"))
        skip = QStringLiteral("the group users does not exist");
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(m_dir.isValid());
    // Pings without privilege, as a desktop allows them; this namespace's own setting.
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    QVERIFY(range.open(QIODevice::WriteOnly));
    range.write("0 2147483647\n");
    range.close();
    // The unprivileged clients reach the socket through this directory.
    QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
    QString error = m_resolved.startBus();
    if (error.isEmpty())
        error = m_resolved.startFake();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestNetdBroker::init() {
    startBroker();
}

void TestNetdBroker::cleanup() {
    for (auto& client : m_clients) {
        client->kill();
        client->waitForFinished(Generous);
    }
    m_clients.clear();
    stopBroker();
    // A stopped broker keeps guards it still held for the next one; the next test starts afresh.
    QFile::remove(m_dir.filePath(QStringLiteral("journal")));
    QProcess nft;
    nft.setStandardErrorFile(QProcess::nullDevice());
    nft.start(QStringLiteral("nft"), {"destroy", "table", "inet", "vantor_guard"});
    nft.waitForFinished(Generous);
    if (!guardTable().isEmpty())
        QProcess::execute(QStringLiteral("nft"), {"delete", "table", "inet", "vantor_guard"});
    QVERIFY(QTest::qWaitFor([] { return traces().isEmpty(); }, Generous));
}

void TestNetdBroker::startBroker(int guardGraceSeconds, const QString& journal) {
    m_broker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_broker.start(QStringLiteral(NETD_PATH),
                   {"--socket", socketPath(), "--group", BrokerGroup, "--journal",
                    journal.isEmpty() ? m_dir.filePath(QStringLiteral("journal")) : journal,
                    "--guard-grace", QString::number(guardGraceSeconds), "--resolv-conf", "none"});
    QVERIFY(m_broker.waitForStarted(Generous));
    QVERIFY(QTest::qWaitFor([this] { return QFile::exists(socketPath()); }, Generous));
    // Listening once a hello is answered.
    QVERIFY(QTest::qWaitFor(
        [this] { return exchange(socketPath(), request(netd::Operation::Hello)).has_value(); },
        Generous));
}

void TestNetdBroker::stopBroker(int signal) {
    if (m_broker.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_broker.processId()), signal);
    QVERIFY(m_broker.waitForFinished(Generous));
}

QProcess* TestNetdBroker::startClient(const QStringList& commands, uid_t uid,
                                      const QList<gid_t>& groups) {
    auto client = std::make_unique<QProcess>();
    QStringList arguments = {"--socket", socketPath(),
                             "--uid",    QString::number(uid),
                             "--gid",    QString::number(uid == 0 ? 0 : OtherGroup)};
    for (const gid_t group : groups)
        arguments << "--group" << QString::number(group);
    client->start(QStringLiteral(HELPER_PATH), arguments + commands);
    if (!client->waitForStarted(Generous))
        return nullptr;
    m_clients.push_back(std::move(client));
    return m_clients.back().get();
}

void TestNetdBroker::startDialer(QProcess& dial, const QString& mode, std::uint16_t port) {
    QFile password(m_dir.filePath(QStringLiteral("password")));
    QVERIFY(password.open(QIODevice::WriteOnly | QIODevice::Truncate));
    password.write("pw1234\n");
    password.close();
    QVERIFY(::chmod(QFile::encodeName(password.fileName()).constData(), 0644) == 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANTOR_NETD_SOCKET"), socketPath());
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    dial.setProcessEnvironment(environment);
    // The dialer runs as a plain user of the broker's group, without any capability.
    dial.setChildProcessModifier([] {
        const gid_t groups[] = {BrokerGid};
        if (::setgroups(1, groups) != 0 || ::setgid(OtherGroup) != 0 || ::setuid(User) != 0)
            ::_exit(99);
    });
    dial.start(QStringLiteral(VANTOR_DIAL_PATH),
               {"--server", "127.0.0.1", "--mode", mode, "--user", "dialtest", "--auth", "mschapv2",
                "--port", QString::number(port), "--password-file", password.fileName(), "--ping",
                "peer", "--default-route"});
}

QStringList TestNetdBroker::linesOf(QProcess* client, int count) {
    QStringList lines;
    // The caller compares what came; a client that stops early shows it there.
    (void)QTest::qWaitFor(
        [&] {
            client->waitForReadyRead(50);
            lines = QString::fromUtf8(client->peek(1 << 16)).split(u'\n', Qt::SkipEmptyParts);
            return lines.size() >= count || client->state() == QProcess::NotRunning;
        },
        Generous);
    return lines;
}

void TestNetdBroker::refusesBadRequests_data() {
    using netd::Operation;
    using netd::Request;
    using netd::Status;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status"); // -1: the connection is closed without a reply
    auto row = [](const char* name, const tunnel::Bytes& bytes, int status) {
        QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size()))
                            << status;
    };
    const int Invalid = int(Status::Invalid);
    row("wrong version", raw({0, 2, 0, 1, 0, 0, 0, 7}), int(Status::BadVersion));
    row("unknown operation", raw({0, 1, 0, 99, 0, 0, 0, 7}), int(Status::UnknownOperation));
    row("header cut short", raw({0, 1, 0}), int(Status::Malformed));
    row("fields cut short", raw({0, 1, 0, 4, 0, 0, 0, 7, 10, 0}), int(Status::Malformed));
    row("bytes after the fields", raw({0, 1, 0, 1, 0, 0, 0, 7, 0}), int(Status::Malformed));
    tunnel::Bytes oversize;
    tunnel::appendU32(oversize, 100000);
    oversize.resize(600, 0);
    row("longer than the cap", oversize, int(Status::Malformed));
    row("GRE to a multicast address",
        request(Operation::OpenGreCall,
                [](Request& r) {
                    r.address = ipv4("224.0.0.1");
                    r.callId = 5;
                }),
        Invalid);
    row("GRE to the broadcast address",
        request(Operation::OpenGreCall,
                [](Request& r) {
                    r.address = ipv4("255.255.255.255");
                    r.callId = 5;
                }),
        Invalid);
    row("GRE for call id 0",
        request(Operation::OpenGreCall, [](Request& r) { r.address = ipv4("192.0.2.1"); }),
        Invalid);
    row("GRE for a whole server, not one call",
        request(Operation::OpenGre, [](Request& r) { r.address = ipv4("192.0.2.1"); }), Invalid);
    row("GRE bound to a call it does not hold",
        request(Operation::BindGreCall,
                [](Request& r) {
                    r.address = ipv4("192.0.2.1");
                    r.callId = 5;
                    r.peerCallId = 6;
                }),
        int(Status::NotYours));
    row("TUN name without a number",
        request(Operation::OpenTun, [](Request& r) { r.name = "eth0"; }), Invalid);
    row("TUN name with a path", request(Operation::OpenTun, [](Request& r) { r.name = "../%d"; }),
        Invalid);
    row("TUN flags nobody knows",
        request(Operation::OpenTun,
                [](Request& r) {
                    r.name = "vantor%d";
                    r.flags = 0x80;
                }),
        Invalid);
    row("configuring an interface of nobody's (lo)",
        request(Operation::ConfigureTun,
                [](Request& r) {
                    r.interfaceIndex = 1;
                    r.address = ipv4("10.0.0.2");
                    r.mtu = 1400;
                }),
        int(Status::NotYours));
    row("routing through an interface of nobody's",
        request(Operation::AddTunnelRoutes,
                [](Request& r) {
                    r.interfaceIndex = 1;
                    r.address = ipv4("203.0.113.5");
                }),
        int(Status::NotYours));
    row("DNS server 0.0.0.0",
        request(Operation::SetDns,
                [](Request& r) {
                    r.interfaceIndex = 1;
                    r.servers = {ipv4("0.0.0.0")};
                }),
        Invalid);
    row("nine DNS servers",
        request(Operation::SetDns,
                [](Request& r) {
                    r.interfaceIndex = 1;
                    r.servers = std::vector<tunnel::Ipv4>(9, ipv4("10.0.0.53"));
                }),
        Invalid);
    row("bypass route to a multicast address",
        request(Operation::AddBypassRoute,
                [](Request& r) {
                    r.address = ipv4("239.1.2.3");
                    r.peer = ipv4("192.168.1.1");
                    r.interfaceIndex = 2;
                }),
        Invalid);
    row("deleting a route this connection never added",
        request(Operation::DeleteBypassRoute,
                [](Request& r) {
                    r.address = ipv4("192.168.1.1");
                    r.peer = 0;
                    r.interfaceIndex = 2;
                }),
        int(Status::NotYours));
    row("guard flags nobody knows", request(Operation::SetGuard, [](Request& r) { r.flags = 4; }),
        Invalid);
    row("guard for a multicast server",
        request(Operation::SetGuard, [](Request& r) { r.address = ipv4("224.0.0.5"); }), Invalid);
    row("seventeen hosts outside the tunnel",
        request(Operation::SetGuard,
                [](Request& r) { r.hosts = std::vector<tunnel::Ipv4>(17, ipv4("198.51.100.7")); }),
        Invalid);
    row("a broadcast host outside the tunnel",
        request(Operation::SetGuard, [](Request& r) { r.hosts = {ipv4("255.255.255.255")}; }),
        Invalid);
}

void TestNetdBroker::refusesBadRequests() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    const tunnel::Bytes sent(bytes.begin(), bytes.end());
    const auto reply = exchange(socketPath(), sent);
    QVERIFY(reply);
    QCOMPARE(int(reply->status), status);
    QVERIFY(traces().isEmpty());
    // And it keeps serving.
    const auto hello = exchange(socketPath(), request(netd::Operation::Hello));
    QVERIFY(hello);
    QCOMPARE(hello->status, netd::Status::Ok);
    QCOMPARE(m_broker.state(), QProcess::Running);
}

void TestNetdBroker::letsInOnlyTheGroup_data() {
    QTest::addColumn<bool>("member");
    QTest::addColumn<bool>("socketOpenToAll");
    QTest::addColumn<QString>("expected");
    QTest::newRow("member") << true << false << "ok 0 ";
    // The socket's mode turns others away before the broker sees them ...
    QTest::newRow("not a member") << false << false << "problem 5";
    // ... and the broker's own look at the peer's credentials, should the mode be opened.
    QTest::newRow("not a member, socket open to all") << false << true << "problem 5";
}

void TestNetdBroker::letsInOnlyTheGroup() {
    QFETCH(bool, member);
    QFETCH(bool, socketOpenToAll);
    QFETCH(QString, expected);
    if (socketOpenToAll)
        QVERIFY(::chmod(QFile::encodeName(socketPath()).constData(), 0666) == 0);
    QProcess* client = startClient({"hello", "tun vantor%d"}, User,
                                   member ? QList<gid_t>{BrokerGid} : QList<gid_t>{});
    QVERIFY(client);
    QVERIFY(client->waitForFinished(Generous));
    const QStringList lines = linesOf(client, 2);
    QVERIFY2(!lines.isEmpty() && lines.first().startsWith(expected), qPrintable(lines.join(u'|')));
    if (!member)
        QVERIFY2(!lines.join(u'|').contains(QStringLiteral("ok")), qPrintable(lines.join(u'|')));
}

void TestNetdBroker::keepsClientsApart() {
    const QString va = QString::number(::if_nametoindex("va"));
    QProcess* first =
        startClient(QStringList{"tun vantor%d", "bypass " + Bypass + " 192.168.1.1 " + va, "hold"});
    QVERIFY(first);
    const QStringList firstLines = linesOf(first, 3);
    QVERIFY2(firstLines.size() == 3 && firstLines[1].startsWith("ok"),
             qPrintable(firstLines.join(u'|')));
    const QString theirs = firstLines[0].section(u' ', 1, 1);
    QProcess* second =
        startClient({"tun vantor%d", "configure " + theirs + " 10.9.0.2 10.9.0.1 1400",
                     "routes " + theirs + " " + Server, "unbypass " + Bypass + " 192.168.1.1 " + va,
                     "dns " + theirs + " 10.9.0.53", "unroutes " + theirs});
    QVERIFY(second);
    QVERIFY(second->state() == QProcess::NotRunning || second->waitForFinished(Generous));
    const QStringList lines = linesOf(second, 6);
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines[0].startsWith("ok"));
    // Each gets a TUN of its own.
    QVERIFY(lines[0].section(u' ', 2) != firstLines[0].section(u' ', 2));
    const QString notYours = QStringLiteral("error %1 ").arg(int(netd::Status::NotYours));
    for (int i = 1; i < 6; ++i)
        QVERIFY2(lines[i].startsWith(notYours), qPrintable(lines[i]));
    // The first client's route is untouched.
    QVERIFY(routeExists(Bypass));
}

void TestNetdBroker::killedClientLeavesNothing() {
    const QString va = QString::number(::if_nametoindex("va"));
    QProcess* client = startClient(
        {"tun vantor%d", "configure last 10.9.0.2 10.9.0.1 1400", "routes last " + Server,
         "bypass " + Bypass + " 192.168.1.1 " + va, "dns last 10.9.0.53", "hold"});
    QVERIFY(client);
    const QStringList lines = linesOf(client, 6);
    QVERIFY2(lines.size() == 6 && lines[4].startsWith("ok"), qPrintable(lines.join(u'|')));
    const QString tun = lines[0].section(u' ', 1, 1);
    QCOMPARE(traces().size(), 5); // host route, bypass, both halves, the TUN
    client->kill();               // SIGKILL
    QVERIFY(client->waitForFinished(Generous));
    QVERIFY2(QTest::qWaitFor([] { return traces().isEmpty(); }, 1000),
             qPrintable(traces().join(u' ')));
    // The link's DNS servers are handed back to resolved, within the same second.
    QVERIFY(came(m_resolved.callsUntil("RevertLink " + tun, 1000)));
}

// A client that dials again and again on one connection (a line changed on a timer) closes each
// TUN as it hangs up: the broker counts only the interfaces that still exist against its limit,
// and settles what it held for the gone ones.
void TestNetdBroker::hungUpTunnelsFreeTheirRoom() {
    QStringList commands;
    constexpr int Dials = 6; // more than one connection may hold at once
    for (int i = 0; i < Dials; ++i)
        commands << "tun vantor%d"
                 << "configure last 10.9.0.2 10.9.0.1 1400"
                 << "routes last " + Server << "close last";
    commands << "tun vantor%d"
             << "hold";
    QProcess* client = startClient(commands);
    QVERIFY(client);
    const QStringList lines = linesOf(client, 4 * Dials + 2);
    QCOMPARE(lines.size(), 4 * Dials + 2);
    for (int i = 0; i <= Dials; ++i)
        QVERIFY2(lines[4 * i].startsWith("ok"), qPrintable(lines[4 * i]));
    // Only the last TUN is left, and no tunnel's halves. The server's host route stays while the
    // connection still names the server (its next dial goes there), and goes with it.
    QCOMPARE(traces(), QStringList{Server} + vantor::test::dialInterfaces());
    QCOMPARE(vantor::test::dialInterfaces().size(), 1);
}

void TestNetdBroker::restartedBrokerUndoesWhatTheDeadOneLeft() {
    const QString va = QString::number(::if_nametoindex("va"));
    QProcess* client = startClient(
        {"tun vantor%d", "configure last 10.9.0.2 10.9.0.1 1400", "routes last " + Server,
         "bypass " + Bypass + " 192.168.1.1 " + va, "dns last 10.9.0.53", "hold"});
    QVERIFY(client);
    const QStringList lines = linesOf(client, 6);
    QCOMPARE(lines.size(), 6);
    const QString tun = lines[0].section(u' ', 1, 1);
    QVERIFY(came(m_resolved.callsUntil("SetLinkDNS " + tun + " 10.9.0.53")));
    stopBroker(SIGKILL);
    // A dead broker undoes nothing ...
    QVERIFY(routeExists(Server) && routeExists(Bypass));
    // ... the next one does, from its journal, before it serves anyone.
    startBroker();
    QVERIFY2(QTest::qWaitFor(
                 [] {
                     return !routeExists(Server) && !routeExists(Bypass) &&
                            !routeExists("0.0.0.0/1");
                 },
                 1000),
             qPrintable(traces().join(u' ')));
    QVERIFY(came(m_resolved.callsUntil("RevertLink " + tun, 1000)));
}

void TestNetdBroker::dialsAsAUserThroughTheBroker_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("L2TP") << "l2tp";
    QTest::newRow("PPTP") << "pptp";
}

void TestNetdBroker::dialsAsAUserThroughTheBroker() {
    QFETCH(QString, mode);
    tunnel::GatewayConfig config = tunneltest::gatewayConfig(78);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    auto gateway = tunneltest::startGateway(std::move(config));
    QVERIFY(gateway);
    const std::uint16_t port =
        mode == QLatin1String("pptp") ? gateway->pptpPort() : gateway->port();
    QProcess dial;
    startDialer(dial, mode, port);
    QVERIFY(dial.waitForStarted(Generous));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     dial.waitForReadyRead(50);
                     return dial.peek(1 << 16).contains("ping 10.78.0.1 seq=1 time=") ||
                            dial.state() == QProcess::NotRunning;
                 },
                 Generous),
             dial.peek(1 << 16).constData());
    QVERIFY2(dial.peek(1 << 16).contains("ping 10.78.0.1 seq=1 time="),
             dial.readAllStandardError().constData());
    QFile status(QStringLiteral("/proc/%1/status").arg(dial.processId()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QByteArray text = status.readAll();
    QVERIFY2(text.contains("CapEff:\t0000000000000000"), text.constData());
    QVERIFY(text.contains("Uid:\t65534\t65534\t65534\t65534"));
    QVERIFY(routeExists(QStringLiteral("0.0.0.0/1")));
    QCOMPARE(vantor::test::dialInterfaces().size(), 1);

    dial.kill(); // SIGKILL while connected
    QVERIFY(dial.waitForFinished(Generous));
    QVERIFY2(QTest::qWaitFor([] { return traces().isEmpty(); }, 1000),
             qPrintable(traces().join(u' ')));
}

// The table says what the connection's guard says, replaced as a whole at each change, and goes
// with the guard or the connection.
void TestNetdBroker::guardTableFollowsItsConnection() {
    QProcess* client = startClient({"guard 1 " + Server + " " + Bypass, "tun vantor%d",
                                    "guard 3 " + Server + " " + Bypass, "hold"});
    QVERIFY(client);
    const QStringList lines = linesOf(client, 4);
    QVERIFY2(lines.size() == 4 && lines[2].startsWith("ok"), qPrintable(lines.join(u'|')));
    const QString tun = lines[1].section(u' ', 2);
    const QString table = guardTable();
    // PPTP's carrier now, and no longer L2TP's: replaced, not added to.
    QVERIFY2(table.contains(Server + " tcp dport 1723 accept") &&
                 table.contains(Server + " ip protocol gre accept") &&
                 !table.contains(QStringLiteral("udp dport 1701")),
             qPrintable(table));
    QVERIFY2(table.contains(Bypass) && table.contains("oifname \"" + tun + "\" accept"),
             qPrintable(table));
    QVERIFY(QFile(m_dir.filePath(QStringLiteral("journal"))).exists());
    client->kill();
    QVERIFY(client->waitForFinished(Generous));
    QVERIFY2(QTest::qWaitFor([] { return traces().isEmpty(); }, 1000),
             qPrintable(traces().join(u' ')));

    // Cleared while the connection lives; the kill switch off leaves IPv4 alone.
    QProcess* second = startClient({"guard 0 " + Server, "unguard", "guard 0 0", "hold"});
    QVERIFY(second);
    const QStringList more = linesOf(second, 4);
    QVERIFY2(more.size() == 4 && more[1].startsWith("ok"), qPrintable(more.join(u'|')));
    const QString ipv6Only = guardTable();
    QVERIFY2(ipv6Only.contains(QStringLiteral("outside6")) &&
                 !ipv6Only.contains(QStringLiteral("outside4")),
             qPrintable(ipv6Only));
}

// A GRE socket's limits live in the table, so the table stays as long as the socket does: no
// guard needed, through a broker's death and the start of the next one (which lets the socket
// send nothing), until its holder closes it.
void TestNetdBroker::greSocketKeepsTheTableWhileItIsOpen() {
    QProcess* client = startClient({"gre " + Server + " 7", "waitfile " + m_dir.filePath("bind"),
                                    "grebind " + Server + " 7 9", "hold"});
    QVERIFY(client);
    QStringList lines = linesOf(client, 1);
    QVERIFY2(lines.size() == 1 && lines[0].startsWith("ok"), qPrintable(lines.join(u'|')));
    // Before its call is bound it may send nothing, but the table is there to say so.
    const QString unbound = guardTable();
    QVERIFY2(unbound.contains(QStringLiteral("jump gre_sockets")) &&
                 !unbound.contains(QStringLiteral("return")),
             qPrintable(unbound));
    QFile bind(m_dir.filePath("bind"));
    QVERIFY(bind.open(QIODevice::WriteOnly));
    bind.close();
    lines = linesOf(client, 4);
    QVERIFY2(lines.size() == 4 && lines[2].startsWith("ok"), qPrintable(lines.join(u'|')));
    const QString table = guardTable();
    QVERIFY2(table.contains("ip daddr " + Server + " ip protocol gre fib saddr type local") &&
                 table.contains(QStringLiteral(" 0x9 return")) &&
                 !table.contains(QStringLiteral("outside6")),
             qPrintable(table));

    stopBroker(SIGKILL);
    startBroker();
    const QString left = guardTable();
    QVERIFY2(left.contains(QStringLiteral("jump gre_sockets")) &&
                 left.contains(QStringLiteral("drop")) && !left.contains(QStringLiteral("return")),
             qPrintable(left));

    client->kill();
    QVERIFY(client->waitForFinished(Generous));
    QVERIFY2(QTest::qWaitFor([] { return guardTable().isEmpty(); }, Generous),
             qPrintable(guardTable()));
}

// Two users of one line talk to one server: neither may take the other's call ids, ours (which
// would hear the other's GRE) nor the server's (which would speak for it), while a third user
// with ids of its own is served.
void TestNetdBroker::greCallIdsBelongToOneSocketEach() {
    QProcess* first = startClient({"gre " + Server + " 2", "grebind " + Server + " 2 5", "hold"});
    QVERIFY(first);
    const QStringList held = linesOf(first, 3);
    QVERIFY2(held.size() == 3 && held[0].startsWith("ok") && held[1].startsWith("ok"),
             qPrintable(held.join(u'|')));
    QProcess* second =
        startClient({"gre " + Server + " 2", "gre " + Server + " 3", "grebind " + Server + " 3 5",
                     "grebind " + Server + " 3 6", "grebind " + Server + " 2 7"});
    QVERIFY(second);
    const QStringList lines = linesOf(second, 5);
    const QString invalid = QStringLiteral("error %1 ").arg(int(netd::Status::Invalid));
    const QString notYours = QStringLiteral("error %1 ").arg(int(netd::Status::NotYours));
    QVERIFY2(lines.size() == 5 && lines[0].startsWith(invalid) && lines[1].startsWith("ok") &&
                 lines[2].startsWith(invalid) && lines[3].startsWith("ok") &&
                 lines[4].startsWith(notYours),
             qPrintable(lines.join(u'|')));
    first->kill();
    QVERIFY(first->waitForFinished(Generous));
    QVERIFY(second->state() == QProcess::NotRunning || second->waitForFinished(Generous));
    QVERIFY2(QTest::qWaitFor([] { return guardTable().isEmpty(); }, Generous),
             qPrintable(guardTable()));
}

void TestNetdBroker::guardOutlivesTheBrokerForItsGrace_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("killed, its user does not come back") << int(SIGKILL) << false;
    QTest::newRow("killed, its user comes back") << int(SIGKILL) << true;
    QTest::newRow("stopped (a restart), its user does not come back") << int(SIGTERM) << false;
}

// A broker that dies or is restarted does not open the door: its guard stays in the table until
// the user sets one again, or the grace period ends. Routes and TUNs are undone as always.
void TestNetdBroker::guardOutlivesTheBrokerForItsGrace() {
    QFETCH(int, signal);
    QFETCH(bool, comesBack);
    constexpr int GraceSeconds = 2;
    stopBroker();
    startBroker(GraceSeconds);
    QProcess* client =
        startClient({"guard 1 " + Server + " " + Bypass, "tun vantor%d",
                     "configure last 10.9.0.2 10.9.0.1 1400", "routes last " + Server, "hold"});
    QVERIFY(client);
    QCOMPARE(linesOf(client, 5).size(), 5);
    QVERIFY(!guardTable().isEmpty());
    stopBroker(signal);
    QVERIFY(!guardTable().isEmpty());
    client->kill();
    QVERIFY(client->waitForFinished(Generous));
    startBroker(GraceSeconds);
    // The routes went at the start; the guard is there, without the tunnel that went with its
    // connection.
    QVERIFY(!routeExists(QStringLiteral("0.0.0.0/1")));
    const QString kept = guardTable();
    QVERIFY2(kept.contains(Server + " udp dport 1701 accept") && !kept.contains("oifname {"),
             qPrintable(kept));
    if (comesBack) {
        QProcess* back = startClient({"guard 1 " + Bypass, "hold"});
        QVERIFY(back);
        QCOMPARE(linesOf(back, 2).size(), 2);
        // Replaced by what the user says now, and kept past the dead broker's grace.
        QTest::qWait(GraceSeconds * 1000 + 500);
        const QString adopted = guardTable();
        QVERIFY2(adopted.contains(Bypass + " udp dport 1701 accept") &&
                     !adopted.contains(Server + " udp dport 1701"),
                 qPrintable(adopted));
    } else {
        QVERIFY2(QTest::qWaitFor([] { return guardTable().isEmpty(); }, Generous),
                 qPrintable(guardTable()));
        QVERIFY(!QFile(m_dir.filePath(QStringLiteral("journal"))).exists());
    }
}

// The same client, still running, sets its guard again after the broker restarted: its first
// call after the restart finds the old connection closed, and goes again on a new one.
void TestNetdBroker::clientSetsItsGuardAgainAfterARestart() {
    constexpr int GraceSeconds = 2;
    stopBroker();
    startBroker(GraceSeconds);
    const QString go = m_dir.filePath(QStringLiteral("go"));
    QFile::remove(go);
    QProcess* client =
        startClient({"guard 1 " + Server, "waitfile " + go, "guard 1 " + Bypass, "hold"});
    QVERIFY(client);
    QCOMPARE(linesOf(client, 1).size(), 1);
    stopBroker(SIGKILL);
    startBroker(GraceSeconds);
    QFile flag(go);
    QVERIFY(flag.open(QIODevice::WriteOnly));
    flag.close();
    const QStringList lines = linesOf(client, 4);
    QVERIFY2(lines.size() == 4 && lines[2].startsWith("ok"), qPrintable(lines.join(u'|')));
    // Past the dead broker's grace, the table is the client's guard as it says it now.
    QTest::qWait(GraceSeconds * 1000 + 500);
    const QString table = guardTable();
    QVERIFY2(table.contains(Bypass + " udp dport 1701 accept") &&
                 !table.contains(Server + " udp dport 1701"),
             qPrintable(table));
}

// The journal's folder is made when it is missing (a broker started without its runtime folder);
// a journal that cannot be written at all is the broker's reason to refuse, and the dial says so
// with that reason, not as a missing TUN device.
void TestNetdBroker::journalFolderIsMadeOrTheDialSaysWhyNot_data() {
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("blocker"); // a plain file made first, in the journal's way
    QTest::addColumn<bool>("connects");
    QTest::newRow("missing folders") << "run/vantor-netd/journal" << QString() << true;
    QTest::newRow("parent not a folder") << "occupied/journal"
                                         << "occupied" << false;
}

void TestNetdBroker::journalFolderIsMadeOrTheDialSaysWhyNot() {
    QFETCH(QString, journal);
    QFETCH(QString, blocker);
    QFETCH(bool, connects);
    if (!blocker.isEmpty()) {
        QFile file(m_dir.filePath(blocker));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    stopBroker();
    startBroker(30, m_dir.filePath(journal));
    auto gateway = tunneltest::startGateway(tunneltest::gatewayConfig(79));
    QVERIFY(gateway);
    QProcess dial;
    startDialer(dial, QStringLiteral("l2tp"), gateway->port());
    const QByteArray expected = connects ? QByteArrayLiteral("ping 10.79.0.1 seq=1 time=")
                                         : QByteArrayLiteral("error 712 ");
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     dial.waitForReadyRead(50);
                     return dial.peek(1 << 16).contains(expected) ||
                            dial.state() == QProcess::NotRunning;
                 },
                 Generous),
             dial.peek(1 << 16).constData());
    const QString output = QString::fromUtf8(dial.peek(1 << 16));
    QVERIFY2(output.contains(QString::fromLatin1(expected)), qPrintable(output));
    if (connects) {
        struct stat folder {};
        const QByteArray made = QFile::encodeName(QFileInfo(m_dir.filePath(journal)).path());
        QVERIFY(::stat(made.constData(), &folder) == 0);
        QVERIFY(S_ISDIR(folder.st_mode));
        QCOMPARE(folder.st_mode & 07777, 0700u);
        QVERIFY(QFile::exists(m_dir.filePath(journal))); // the dial's routes are in it
    } else {
        // The broker's own words, and nothing about a TUN device.
        QVERIFY2(output.contains(QStringLiteral("Vantor's network service refused")),
                 qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("the journal cannot be written")),
                 qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("TUN")), qPrintable(output));
        QVERIFY(dial.state() == QProcess::NotRunning || dial.waitForFinished(Generous));
        QCOMPARE(dial.exitCode(), 1);
    }
    if (dial.state() != QProcess::NotRunning) {
        dial.kill();
        QVERIFY(dial.waitForFinished(Generous));
    }
    QVERIFY2(QTest::qWaitFor([] { return traces().isEmpty(); }, Generous),
             qPrintable(traces().join(u' ')));
}

QTEST_GUILESS_MAIN(TestNetdBroker)
#include "tst_netd_broker.moc"
