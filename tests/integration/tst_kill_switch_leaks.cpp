// Nothing leaves outside the tunnel: the real vantor-dial program (as root, keeping the firewall
// table itself) dials a line gateway that lives in an "internet" namespace behind the client's
// router, and a host there records the source of every probe it receives. Probes of every kind
// (UDP, TCP, ICMP, DNS; IPv4 and IPv6) are sent from the client's namespace in each state: before
// the dial, dialing, connected, after a drop while the redial is under way, connected again, and
// after the user's interrupt, when traffic flows as before and no table is left. Last, a plain
// user's vantor-dial through the broker, which is killed and started again while it is connected.

#include "socket_activated_broker.h"
#include "support/own_netns.h"
#include "tunnel/test_gateway.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <grp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vantor;

namespace {

constexpr int Generous = 30000; // ms
// How long a probe may take to arrive: far more than a hop between namespaces ever needs.
constexpr int ArrivalWaitMs = 800;

// The client's own (real) addresses, and the internet host's.
const QString RealV4 = QStringLiteral("192.168.1.2");
const QString RealV6 = QStringLiteral("2001:db8:1::2");
const char* const HostV4 = "203.0.113.80";
const char* const HostV6 = "2001:db8:99::80";
// The line: the gateway's address in the internet namespace.
const QString LineServer = QStringLiteral("203.0.113.10");

const QStringList Kinds = {"udp", "tcp", "dns", "icmp"};
// The DNS server the line gives, reached through the tunnel; the LAN's own is its router.
const QString LineDns = QStringLiteral("10.77.0.1");

// The plain user vantor-dial runs as through the broker, and the broker's group it is in.
constexpr uid_t User = 65534; // nobody
constexpr gid_t UserGroup = 65534;
const QString BrokerGroup = QStringLiteral("users");
// How long the restarted broker keeps a dead broker's guard: longer than the first redial pause
// and its dial, short enough to see it run out while the test waits.
constexpr int GuardGraceSeconds = 3;

bool routeExists(const QString& destination) {
    for (const QJsonValue& route : test::ipJson({"-4", "route", "show"}))
        if (route[QStringLiteral("dst")].toString() == destination)
            return true;
    return false;
}

// Whether the resolver file names the line's DNS server and no other.
bool tunnelDnsOnly(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QStringList servers = QString::fromUtf8(file.readAll())
                                    .split(u'\n')
                                    .filter(QRegularExpression(QStringLiteral("^nameserver ")));
    return servers == QStringList{QStringLiteral("nameserver ") + LineDns};
}

std::uint16_t checksum(const unsigned char* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// A socket address of the host for one family and port.
sockaddr_storage hostAddress(int family, int port, socklen_t& length) {
    sockaddr_storage out{};
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(out);
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, HostV4, &in.sin_addr);
        length = sizeof in;
    } else {
        auto& in = reinterpret_cast<sockaddr_in6&>(out);
        in.sin6_family = AF_INET6;
        in.sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, HostV6, &in.sin6_addr);
        length = sizeof in;
    }
    return out;
}

void sendDatagram(int family, int type, int protocol, int port, const QByteArray& payload) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return;
    socklen_t length = 0;
    const sockaddr_storage to = hostAddress(family, port, length);
    // Refused or unreachable is the point of a blocked probe: the error is not checked.
    (void)::sendto(fd, payload.constData(), static_cast<std::size_t>(payload.size()), 0,
                   reinterpret_cast<const sockaddr*>(&to), length);
    ::close(fd);
}

// The tag follows the handshake when it completes within `waitMs`.
void sendTcp(int family, const QByteArray& tag, int waitMs) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    socklen_t length = 0;
    const sockaddr_storage to = hostAddress(family, 4001, length);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) != 0 &&
        errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        ::poll(&wait, 1, waitMs);
    }
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error == 0)
        (void)::send(fd, tag.constData(), static_cast<std::size_t>(tag.size()), MSG_NOSIGNAL);
    ::close(fd);
}

QByteArray echoRequest(int family, const QByteArray& tag) {
    QByteArray packet(8, '\0');
    packet[0] = static_cast<char>(family == AF_INET ? int(ICMP_ECHO) : int(ICMP6_ECHO_REQUEST));
    packet[5] = 1; // id 1, sequence 0
    packet += tag;
    if (family == AF_INET) { // ICMPv6's checksum is the kernel's
        const std::uint16_t sum =
            checksum(reinterpret_cast<const unsigned char*>(packet.constData()),
                     static_cast<std::size_t>(packet.size()));
        packet[2] = static_cast<char>(sum >> 8);
        packet[3] = static_cast<char>(sum & 0xff);
    }
    return packet;
}

QByteArray dnsQuery(const QByteArray& tag) {
    QByteArray query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    query += static_cast<char>(tag.size()) + tag +
             QByteArray("\x07"
                        "example\x00\x00\x01\x00\x01",
                        13);
    return query;
}

// One probe of every kind to the internet host, each tagged. A TCP probe that leaks completes
// its handshake within a hop between namespaces; `tcpWaitMs` is far more than that.
void sendProbes(const QString& tag, int tcpWaitMs = 500) {
    const QByteArray text = tag.toLatin1();
    for (const int family : {AF_INET, AF_INET6}) {
        sendDatagram(family, SOCK_DGRAM, 0, 4000, text);
        sendDatagram(family, SOCK_DGRAM, 0, 53, dnsQuery(text));
        sendDatagram(family, SOCK_RAW, family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6),
                     0, echoRequest(family, text));
        sendTcp(family, text, tcpWaitMs);
    }
}

} // namespace

class TestKillSwitchLeaks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void killSwitchHoldsThroughDropAndRedial();
    void connectedLeavesNothing_data();
    void connectedLeavesNothing();
    void brokerKilledAndStartedAgain_data();
    void brokerKilledAndStartedAgain();

private:
    // Sends the probes tagged `tag`; what the host received of them ("KIND SOURCE").
    QStringList probe(const QString& tag);
    // What the host received of the probes whose tag starts with `tag`, once they had the time.
    QStringList arrivedOf(const QString& tag);
    void startDial(QProcess& dial, const QStringList& extra, const QString& mode = "l2tp");
    bool waitForLines(QProcess& dial, const QString& prefix, int count);
    static bool tableExists();

    QTemporaryDir m_dir;
    std::unique_ptr<test::PeerNamespace> m_internet;
    std::unique_ptr<tunnel::LineGateway> m_gateway;
    QProcess m_recorder;
    QStringList m_received;
};

void TestKillSwitchLeaks::initTestCase() {
    if (const QString skip = test::enterDialNamespace(); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(m_dir.isValid());
    // A dual-stack LAN whose router is the internet namespace; the host and the line live on
    // its loopback, beyond the router. Addresses without duplicate detection: usable at once.
    m_internet = std::make_unique<test::PeerNamespace>(QStringLiteral("leak"));
    const QString ns = m_internet->name();
    const QString error = m_internet->open(
        RealV4 + "/24", "192.168.1.1/24",
        {{"addr", "add", RealV6 + "/64", "dev", m_internet->nearLink(), "nodad"},
         {"-n", ns, "addr", "add", "2001:db8:1::1/64", "dev", "vpb" + m_internet->nearLink().mid(3),
          "nodad"},
         {"route", "add", "default", "via", "192.168.1.1"},
         {"-6", "route", "add", "default", "via", "2001:db8:1::1"},
         {"-n", ns, "addr", "add", QString::fromLatin1(HostV4) + "/32", "dev", "lo"},
         {"-n", ns, "addr", "add", LineServer + "/32", "dev", "lo"},
         {"-n", ns, "addr", "add", QString::fromLatin1(HostV6) + "/128", "dev", "lo", "nodad"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The line gateway on the line's address and L2TP's own port, in the internet namespace.
    QVERIFY(m_internet->run([&] {
        tunnel::GatewayConfig config = tunneltest::gatewayConfig(77, LineServer.toStdString());
        config.port = 1701;
        config.pptp.enabled = true;
        config.pptp.port = 1723;
        config.primaryDns = tunneltest::ip(10, 77, 0, 1); // LineDns
        m_gateway = tunneltest::startGateway(std::move(config));
    }));
    QVERIFY(m_gateway);
    m_recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_recorder.start(QStringLiteral("ip"),
                     {"netns", "exec", ns, HELPER_PATH, QString::fromLatin1(HostV4),
                      QString::fromLatin1(HostV6)});
    QVERIFY(m_recorder.waitForStarted(Generous));
    QVERIFY(m_recorder.waitForReadyRead(Generous));
    QCOMPARE(m_recorder.readLine().trimmed(), QByteArray("ready"));
    QFile password(m_dir.filePath(QStringLiteral("password")));
    QVERIFY(password.open(QIODevice::WriteOnly));
    password.write("pw1234\n");
    password.close();

    // The host hears every kind of probe from the real addresses while nothing is guarded.
    const QStringList before = probe(QStringLiteral("before"));
    for (const QString& kind : Kinds)
        for (const QString& source : {RealV4, RealV6})
            QVERIFY2(before.contains(kind + u' ' + source), qPrintable(before.join(u'|')));
}

void TestKillSwitchLeaks::cleanupTestCase() {
    if (m_recorder.state() != QProcess::NotRunning) {
        m_recorder.closeWriteChannel();
        if (!m_recorder.waitForFinished(5000))
            m_recorder.kill();
        m_recorder.waitForFinished(5000);
    }
    m_gateway.reset();
    m_internet.reset();
}

QStringList TestKillSwitchLeaks::probe(const QString& tag) {
    sendProbes(tag);
    return arrivedOf(tag);
}

QStringList TestKillSwitchLeaks::arrivedOf(const QString& tag) {
    QTest::qWait(ArrivalWaitMs);
    while (m_recorder.canReadLine() || m_recorder.waitForReadyRead(10))
        while (m_recorder.canReadLine())
            m_received << QString::fromUtf8(m_recorder.readLine()).trimmed();
    QStringList arrived;
    for (const QString& line : std::as_const(m_received)) {
        const QStringList fields = line.split(u' ');
        if (fields.size() == 3 && fields[2].startsWith(tag))
            arrived << fields[0] + u' ' + fields[1];
    }
    return arrived;
}

bool TestKillSwitchLeaks::tableExists() {
    QProcess nft;
    nft.start(QStringLiteral("nft"), {"list", "table", "inet", "vantor_guard"});
    nft.waitForFinished(Generous);
    return nft.exitStatus() == QProcess::NormalExit && nft.exitCode() == 0;
}

void TestKillSwitchLeaks::startDial(QProcess& dial, const QStringList& extra, const QString& mode) {
    dial.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dial.start(QStringLiteral(VANTOR_DIAL_PATH),
               QStringList{"--server", LineServer, "--mode", mode, "--user", "dialtest", "--auth",
                           "mschapv2", "--password-file",
                           m_dir.filePath(QStringLiteral("password")), "--default-route"} +
                   extra);
    QVERIFY(dial.waitForStarted(Generous));
}

// Waits until the dialer has printed `count` lines starting with `prefix` (or has ended).
bool TestKillSwitchLeaks::waitForLines(QProcess& dial, const QString& prefix, int count) {
    return QTest::qWaitFor(
        [&] {
            dial.waitForReadyRead(20);
            const QStringList lines =
                QString::fromUtf8(dial.peek(1 << 20)).split(u'\n', Qt::SkipEmptyParts);
            return lines.filter(QRegularExpression(u'^' + prefix)).size() >= count ||
                   dial.state() == QProcess::NotRunning;
        },
        Generous);
}

void TestKillSwitchLeaks::killSwitchHoldsThroughDropAndRedial() {
    // A slow line: the dial takes seconds, and the probes go out while it is under way.
    tunnel::GatewayFaults slow;
    slow.delay = std::chrono::milliseconds(400);
    m_gateway->setFaults(slow);
    QProcess dial;
    startDial(dial, {"--kill-switch", "--redial"});
    QVERIFY(waitForLines(dial, QStringLiteral("state 2 "), 1));
    QStringList arrived = probe(QStringLiteral("dialing"));
    QVERIFY2(arrived.isEmpty(), qPrintable(arrived.join(u'|')));
    QVERIFY2(!dial.peek(1 << 20).contains("connected"), "the dial was over before the probes");
    m_gateway->setFaults({});
    QVERIFY(waitForLines(dial, QStringLiteral("connected"), 1));
    QVERIFY2(dial.state() == QProcess::Running, dial.peek(1 << 20).constData());
    QVERIFY(tableExists());
    // Connected: everything goes into the tunnel (the gateway keeps it), nothing outside.
    arrived = probe(QStringLiteral("connected"));
    QVERIFY2(arrived.isEmpty(), qPrintable(arrived.join(u'|')));

    // The line drops, and the gateway stays silent: the redial is dialing, with no tunnel.
    tunnel::GatewayFaults silent;
    silent.silent = true;
    m_gateway->setFaults(silent);
    m_gateway->dropAll();
    QVERIFY(waitForLines(dial, QStringLiteral("dropped "), 1));
    QVERIFY2(dial.state() == QProcess::Running, dial.peek(1 << 20).constData());
    QVERIFY(!routeExists(QStringLiteral("0.0.0.0/1")));
    arrived = probe(QStringLiteral("redialing"));
    QVERIFY2(arrived.isEmpty(), qPrintable(arrived.join(u'|')));

    // The gateway answers again: connected again, still nothing outside.
    m_gateway->setFaults({});
    QVERIFY(waitForLines(dial, QStringLiteral("connected"), 2));
    QVERIFY2(dial.state() == QProcess::Running, dial.peek(1 << 20).constData());
    arrived = probe(QStringLiteral("again"));
    QVERIFY2(arrived.isEmpty(), qPrintable(arrived.join(u'|')));

    // The user's interrupt: the table goes, and traffic flows as before.
    ::kill(static_cast<pid_t>(dial.processId()), SIGINT);
    QVERIFY(dial.waitForFinished(Generous));
    QCOMPARE(dial.exitCode(), 0);
    QVERIFY(!tableExists());
    const QStringList after = probe(QStringLiteral("after"));
    for (const QString& kind : Kinds)
        for (const QString& source : {RealV4, RealV6})
            QVERIFY2(after.contains(kind + u' ' + source), qPrintable(after.join(u'|')));
}

void TestKillSwitchLeaks::connectedLeavesNothing_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("options");
    // IPv4 goes into the tunnel; IPv6, which the line does not carry, is refused at once.
    QTest::newRow("L2TP, kill switch off") << "l2tp" << QStringList{};
    // PPTP's carrier (TCP 1723 and GRE) passes the kill switch; nothing else does.
    QTest::newRow("PPTP, kill switch on")
        << "pptp" << QStringList{"--kill-switch", "--encryption", "none"};
}

void TestKillSwitchLeaks::connectedLeavesNothing() {
    QFETCH(QString, mode);
    QFETCH(QStringList, options);
    QProcess dial;
    startDial(dial, options, mode);
    QVERIFY(waitForLines(dial, QStringLiteral("connected"), 1));
    QVERIFY2(dial.state() == QProcess::Running, dial.peek(1 << 20).constData());
    const QStringList arrived = probe(QStringLiteral("unguarded") + mode);
    QVERIFY2(arrived.isEmpty(), qPrintable(arrived.join(u'|')));
    ::kill(static_cast<pid_t>(dial.processId()), SIGINT);
    QVERIFY(dial.waitForFinished(Generous));
    QCOMPARE(dial.exitCode(), 0);
    QVERIFY(!tableExists());
}

void TestKillSwitchLeaks::brokerKilledAndStartedAgain_data() {
    QTest::addColumn<QString>("row"); // in the probes' tags and the test's file names
    QTest::addColumn<bool>("killSwitch");
    // Started again at once (the unit's restart), or only when a client knocks (its socket).
    QTest::addColumn<bool>("onDemand");
    // Nothing at all leaves outside the tunnel, from the kill until after the redial.
    QTest::newRow("kill switch on, restarted") << "on" << true << false;
    // The drop is told while no broker runs; the redial's connection starts the next one.
    QTest::newRow("kill switch on, started by the redial") << "demand" << true << true;
    // IPv4 may leave while there is no link; IPv6 never does, and once connected again neither
    // IPv6 nor DNS leaves outside the tunnel.
    QTest::newRow("kill switch off, restarted") << "off" << false << false;
}

// The broker is started as its socket unit starts it, and killed while a plain user's
// vantor-dial is connected through it: the dialer reports the drop and redials through the next
// broker, which kept the dead one's guard until the dialer claimed it again.
void TestKillSwitchLeaks::brokerKilledAndStartedAgain() {
    QFETCH(QString, row);
    QFETCH(bool, killSwitch);
    QFETCH(bool, onDemand);
    const group* brokerGroup = ::getgrnam(qPrintable(BrokerGroup));
    if (!brokerGroup)
        QSKIP("the group users does not exist");
    const gid_t brokerGid = brokerGroup->gr_gid;
    // The plain user reaches the socket and reads the password through the test's directory.
    QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("password"))).constData(),
                    0644) == 0);
    // The broker's resolver file is one of the test's own; no system bus reaches it.
    const QString resolvConf = m_dir.filePath(QStringLiteral("resolv.conf.") + row);
    QFile resolver(resolvConf);
    QVERIFY(resolver.open(QIODevice::WriteOnly));
    const QByteArray lanResolver = "nameserver 192.168.1.1\n";
    resolver.write(lanResolver);
    resolver.close();
    test::SocketActivatedBroker broker;
    const QString socket = m_dir.filePath(QStringLiteral("netd-") + row + ".sock");
    const QString error =
        broker.listen(socket, m_dir.filePath(QStringLiteral("netd-") + row + "/journal"),
                      {"--group", BrokerGroup, "--guard-grace", QString::number(GuardGraceSeconds),
                       "--resolv-conf", resolvConf});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // As the socket unit makes it: the broker's group may connect.
    QVERIFY(::chown(QFile::encodeName(socket).constData(), 0, brokerGid) == 0 &&
            ::chmod(QFile::encodeName(socket).constData(), 0660) == 0);
    QProcessEnvironment brokerEnvironment = QProcessEnvironment::systemEnvironment();
    brokerEnvironment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                             "unix:path=" + m_dir.filePath(QStringLiteral("no-bus")));
    QVERIFY(broker.start(brokerEnvironment));

    QProcess dial;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANTOR_NETD_SOCKET"), socket);
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    dial.setProcessEnvironment(environment);
    // A plain user of the broker's group, without any capability.
    dial.setChildProcessModifier([brokerGid] {
        const gid_t groups[] = {brokerGid};
        if (::setgroups(1, groups) != 0 || ::setgid(UserGroup) != 0 || ::setuid(User) != 0)
            ::_exit(99);
    });
    startDial(dial,
              killSwitch ? QStringList{"--kill-switch", "--redial"} : QStringList{"--redial"});
    QVERIFY(waitForLines(dial, QStringLiteral("connected"), 1));
    QVERIFY2(dial.state() == QProcess::Running, dial.peek(1 << 20).constData());
    QVERIFY(tableExists());
    // DNS follows the tunnel: the broker's resolver file names the line's server only.
    QVERIFY2(tunnelDnsOnly(resolvConf), qPrintable(resolvConf));
    QStringList arrived = probe(QStringLiteral("brokerup") + row);
    QVERIFY2(arrived.isEmpty(), qPrintable(arrived.join(u'|')));

    // Killed, and started again at once as the unit's restart does, or once a connection waits
    // for it as its socket starts it. Probes go out one round after another, on a thread of their
    // own, from the kill until the redial is connected and the dead broker's guard would have run
    // out of grace; the guard table is there at every look.
    const qsizetype seenBefore = dial.peek(1 << 20).size();
    const QString tag = QStringLiteral("restart") + row;
    std::atomic<bool> probing = true;
    std::atomic<int> rounds = 0;
    std::thread prober([&] {
        while (probing)
            sendProbes(tag + QString::number(rounds++), 100);
    });
    QElapsedTimer sinceKill;
    broker.kill();
    sinceKill.start();
    bool started = false, restarted = true, droppedFirst = false;
    int missingTable = 0;
    const auto reconnected = [&] {
        return dial.peek(1 << 20).mid(seenBefore).contains("\nconnected ");
    };
    while (restarted && (!reconnected() || sinceKill.elapsed() < GuardGraceSeconds * 1000 + 500) &&
           dial.state() == QProcess::Running && sinceKill.elapsed() < Generous) {
        if (!started && (!onDemand || broker.connectionWaiting())) {
            droppedFirst = dial.peek(1 << 20).mid(seenBefore).contains("\ndropped ");
            started = true;
            restarted = broker.start(brokerEnvironment);
        }
        if (!tableExists())
            ++missingTable;
        dial.waitForReadyRead(10);
    }
    probing = false;
    prober.join();
    QVERIFY(restarted);
    // The first to knock is the redial: the drop asked nothing of a broker that did not run.
    if (onDemand)
        QVERIFY2(droppedFirst, dial.peek(1 << 20).constData());
    const QByteArray output = dial.peek(1 << 20);
    QVERIFY2(dial.state() == QProcess::Running, output.constData());
    QVERIFY2(reconnected(), output.constData());
    QCOMPARE(missingTable, 0);
    arrived = arrivedOf(tag);
    if (killSwitch) {
        QVERIFY2(arrived.isEmpty(), qPrintable(arrived.join(u'|')));
    } else {
        // IPv4 left while there was no link: the probes ran through the drop. IPv6 never did.
        QVERIFY2(!arrived.filter(RealV4).isEmpty(), qPrintable(arrived.join(u'|')));
        QVERIFY2(arrived.filter(RealV6).isEmpty(), qPrintable(arrived.join(u'|')));
    }
    // The dialer's account of it: the drop with the lost broker's reason, then connected again.
    const QStringList events = QString::fromUtf8(output.mid(seenBefore))
                                   .split(u'\n', Qt::SkipEmptyParts)
                                   .filter(QRegularExpression("^(dropped|connected) "));
    QVERIFY2(events.size() == 2 && events[0].startsWith("dropped 711 ") &&
                 events[1].startsWith("connected "),
             output.constData());
    // Claimed: the guard is the redialed connection's now, with its tunnel, past the grace.
    QProcess nft;
    nft.start(QStringLiteral("nft"), {"list", "table", "inet", "vantor_guard"});
    QVERIFY(nft.waitForFinished(Generous));
    const QByteArray table = nft.readAllStandardOutput();
    QVERIFY2(table.contains("oifname \"vantor"), table.constData());

    // Connected again: the line's DNS server set again through the new broker, and nothing
    // outside the tunnel, whichever the kill switch.
    QVERIFY2(tunnelDnsOnly(resolvConf), qPrintable(resolvConf));
    arrived = probe(QStringLiteral("restarted") + row);
    QVERIFY2(arrived.isEmpty(), qPrintable(arrived.join(u'|')));

    ::kill(static_cast<pid_t>(dial.processId()), SIGINT);
    QVERIFY(dial.waitForFinished(Generous));
    QCOMPARE(dial.exitCode(), 0);
    QVERIFY(QTest::qWaitFor([] { return !tableExists(); }, Generous));
    QVERIFY(!routeExists(QStringLiteral("0.0.0.0/1")));
    // DNS as it was.
    QVERIFY(QTest::qWaitFor(
        [&] {
            QFile file(resolvConf);
            return file.open(QIODevice::ReadOnly) && file.readAll() == lanResolver;
        },
        Generous));
    broker.stop(SIGTERM);
}

QTEST_GUILESS_MAIN(TestKillSwitchLeaks)
#include "tst_kill_switch_leaks.moc"
