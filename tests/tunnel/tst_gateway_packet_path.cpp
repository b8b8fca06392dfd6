// What the line gateway does with the packets of a connected caller: by default it answers
// ICMP and UDP echo to its own address itself; with a TUN interface it hands them to the
// kernel of its namespace, so real programs there talk with the caller. Real dials over real
// sockets, inside a network namespace of the test's own (root only).

#include "support/own_netns.h"
#include "tunnel/dial_engine.h"
#include "tunnel/test_gateway.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vantor::tunnel;
using namespace std::chrono_literals;
using tunneltest::ip;

Q_DECLARE_METATYPE(vantor::tunnel::DialMode)
Q_DECLARE_METATYPE(vantor::tunnel::MppeOffer)

namespace {

constexpr Ipv4 gatewayAddress = ip(10, 77, 0, 1);
constexpr Ipv4 firstCaller = ip(10, 77, 0, 10);
constexpr int Generous = 20000; // ms

sockaddr_in socketAddress(Ipv4 address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address);
    out.sin_port = htons(port);
    return out;
}

// A socket closed with its owner.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Waits up to the generous deadline for the descriptor to be readable.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, Generous) == 1;
}

// A TCP socket listening on `address`:`port` of the calling thread's namespace; -1 when it
// cannot listen there.
int listenOn(Ipv4 address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = socketAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

GatewayConfig gatewayConfig(const std::string& address) {
    return tunneltest::gatewayConfig(77, address);
}

// Dials the gateway (L2TP on `port`, or PPTP on the gateway's PPTP port) and waits until the
// link is up (or failed). `mru` is asked of the gateway unless 0.
bool dial(DialEngine& engine, const std::string& server, std::uint16_t port,
          DialMode mode = DialMode::L2tp, EncryptionPolicy encryption = EncryptionPolicy::None,
          std::uint16_t mru = 0) {
    // Shared with the notification, which the engine keeps calling after this returns (the
    // hang-up reports Disconnected), so it must not point into this frame.
    auto outcome = std::make_shared<std::atomic<int>>(0); // 1 connected, -1 failed
    DialRequest request;
    request.server = server;
    request.mode = mode;
    request.port = port;
    request.pptpPort = port;
    request.ppp.lcp.acceptedAuth = {false, false, true};
    request.ppp.ccp.policy = encryption;
    if (mru != 0)
        request.ppp.lcp.mru = mru;
    request.ppp.credentials = Credentials("dialtest", "pw1234");
    const bool started = engine.dial(std::move(request), [outcome](DialProgress progress, int) {
        if (progress == DialProgress::Connected)
            *outcome = 1;
        else if (progress == DialProgress::Failed || progress == DialProgress::Disconnected)
            *outcome = -1;
    });
    return started && QTest::qWaitFor([&] { return *outcome != 0; }, Generous) && *outcome == 1;
}

// The IP counters of the calling thread's namespace ("FragCreates", "ReasmReqds", ...).
QMap<QString, qint64> ipCounters() {
    QFile file(QStringLiteral("/proc/thread-self/net/snmp"));
    QMap<QString, qint64> counters;
    if (!file.open(QIODevice::ReadOnly))
        return counters;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("Ip: ") || !lines[i + 1].startsWith("Ip: "))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        for (qsizetype n = 1; n < names.size() && n < values.size(); ++n)
            counters.insert(QString::fromLatin1(names[n]), values[n].toLongLong());
        break;
    }
    return counters;
}

// The MTU of an interface of the calling thread's namespace, or 0.
int linkMtu(const QString& name) {
    const QJsonArray links = vantor::test::ipJson({"link", "show", name});
    return links.isEmpty() ? 0 : links.at(0)["mtu"].toInt();
}

bool fping(const QStringList& arguments) {
    QProcess fping;
    fping.start("fping", arguments);
    return fping.waitForFinished(Generous) && fping.exitStatus() == QProcess::NormalExit &&
           fping.exitCode() == 0;
}

} // namespace

class TestGatewayPacketPath : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void gatewayAnswersUdpEcho();
    void tunModeCarriesRealTraffic_data();
    void tunModeCarriesRealTraffic();
    void bulkTcpLeavesNoFragments_data();
    void bulkTcpLeavesNoFragments();
    void tunModeNeedsAUsableInterfaceName_data();
    void tunModeNeedsAUsableInterfaceName();
};

void TestGatewayPacketPath::initTestCase() {
    QString skip = vantor::test::enterDialNamespace();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void TestGatewayPacketPath::gatewayAnswersUdpEcho() {
    LineGateway gateway(gatewayConfig("127.0.0.1"));
    QCOMPARE(gateway.start(), std::string());
    DialEngine engine;
    QVERIFY(dial(engine, "127.0.0.1", gateway.port()));

    // A datagram from the caller's tunnel address to the echo port of the gateway's.
    Fd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    QVERIFY(udp.fd >= 0);
    const sockaddr_in local = socketAddress(firstCaller, 0);
    QVERIFY(::bind(udp.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0);
    const sockaddr_in echo = socketAddress(gatewayAddress, 7);
    const QByteArray payload = QByteArray("echo through the tunnel ").repeated(40);
    QCOMPARE(::sendto(udp.fd, payload.constData(), size_t(payload.size()), 0,
                      reinterpret_cast<const sockaddr*>(&echo), sizeof echo),
             ssize_t(payload.size()));
    QVERIFY2(readable(udp.fd), "no echo reply");
    QByteArray reply(2048, '\0');
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(udp.fd, reply.data(), size_t(reply.size()), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    QCOMPARE(reply.left(int(got)), payload);
    QCOMPARE(ntohl(from.sin_addr.s_addr), gatewayAddress);
    QCOMPARE(ntohs(from.sin_port), std::uint16_t(7));
    // The gateway publishes its counters after the batch the reply was sent in.
    QVERIFY(QTest::qWaitFor([&] { return gateway.status().udpEchoReplies >= 1; }, Generous));
    QCOMPARE(gateway.status().packetsToTun, std::uint64_t(0));
}

void TestGatewayPacketPath::tunModeCarriesRealTraffic_data() {
    QTest::addColumn<DialMode>("mode");
    QTest::addColumn<MppeOffer>("offer");
    QTest::addColumn<QString>("encryption"); // what the link agreed
    QTest::newRow("L2TP") << DialMode::L2tp << MppeOffer::None << "none";
    QTest::newRow("PPTP, MPPE-128 stateless")
        << DialMode::Pptp << MppeOffer::Stateless << "mppe-128-stateless";
    QTest::newRow("PPTP, MPPE-128 stateful")
        << DialMode::Pptp << MppeOffer::Stateful << "mppe-128-stateful";
}

// The gateway in a namespace of its own behind a veth pair, with its TUN interface there: a
// TCP transfer from the caller to a program listening on the gateway's tunnel address, pings
// both ways answered by the kernels at the ends, and the caller's route going with the link.
// PPTP callers take the same path as L2TP callers, encrypted or not.
void TestGatewayPacketPath::tunModeCarriesRealTraffic() {
    QFETCH(DialMode, mode);
    QFETCH(MppeOffer, offer);
    QFETCH(QString, encryption);
    vantor::test::PeerNamespace peer(QStringLiteral("gwtun"));
    const QString error =
        peer.open(QStringLiteral("198.18.3.1/24"), QStringLiteral("198.18.3.2/24"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString remote = peer.name();

    std::unique_ptr<LineGateway> gateway;
    std::string startError;
    Fd listener;
    QVERIFY(peer.run([&] {
        GatewayConfig config = gatewayConfig("198.18.3.2");
        config.tunInterface = "vgwtun%d";
        config.ppp.ccp = ccpConfigFor(offer);
        config.pptp.enabled = mode == DialMode::Pptp;
        config.pptp.port = 0;
        gateway = std::make_unique<LineGateway>(std::move(config));
        startError = gateway->start();
        // A program of the gateway's namespace, listening on the gateway's tunnel address.
        listener.fd = listenOn(gatewayAddress, 5001);
    }));
    QCOMPARE(startError, std::string());
    QVERIFY2(gateway->pptpProblem().empty(), gateway->pptpProblem().c_str());
    QVERIFY2(listener.fd >= 0, "cannot listen on the gateway's tunnel address");
    const auto remoteRoutes = [&] {
        QStringList out;
        for (const QJsonValue& route : vantor::test::ipJson({"-n", remote, "-4", "route", "show"}))
            out << route["dst"].toString() + " " + route["dev"].toString();
        return out;
    };
    const QString tunName =
        vantor::test::ipJson({"-n", remote, "-4", "addr", "show", "to", "10.77.0.1/32"})
            .at(0)["ifname"]
            .toString();
    QVERIFY2(tunName.startsWith("vgwtun"), qPrintable(tunName));

    DialEngine engine;
    QVERIFY(dial(engine, "198.18.3.2",
                 mode == DialMode::Pptp ? gateway->pptpPort() : gateway->port(), mode,
                 offer == MppeOffer::None ? EncryptionPolicy::None : EncryptionPolicy::Require));
    QCOMPARE(QString::fromStdString(engine.status().projection.encryption), encryption);
    QVERIFY2(remoteRoutes().contains("10.77.0.10 " + tunName),
             qPrintable(remoteRoutes().join(", ")));

    // A megabyte from the caller to the program; it answers with the count it received.
    constexpr std::uint64_t total = 1 << 20;
    std::atomic<std::uint64_t> received{0};
    std::thread server([&] {
        if (!readable(listener.fd))
            return;
        Fd connection(::accept(listener.fd, nullptr, nullptr));
        std::vector<char> buffer(65536);
        for (;;) {
            if (!readable(connection.fd))
                return;
            const ssize_t got = ::read(connection.fd, buffer.data(), buffer.size());
            if (got <= 0)
                break;
            received += std::uint64_t(got);
        }
        const std::uint64_t count = received;
        [[maybe_unused]] const ssize_t sent = ::write(connection.fd, &count, sizeof count);
    });
    const auto joinServer = qScopeGuard([&] { server.join(); });
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = socketAddress(gatewayAddress, 5001);
    const timeval timeout{Generous / 1000, 0};
    ::setsockopt(client.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    QVERIFY(::connect(client.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0);
    std::vector<char> chunk(65536, 'v');
    std::uint64_t sent = 0;
    while (sent < total) {
        const ssize_t wrote = ::write(client.fd, chunk.data(), chunk.size());
        QVERIFY2(wrote > 0, "the transfer through the tunnel stalled");
        sent += std::uint64_t(wrote);
    }
    QVERIFY(::shutdown(client.fd, SHUT_WR) == 0);
    QVERIFY2(readable(client.fd), "no answer from the program behind the gateway");
    std::uint64_t count = 0;
    QCOMPARE(::read(client.fd, &count, sizeof count), ssize_t(sizeof count));
    QCOMPARE(count, sent);

    // The kernels at both ends answer pings now: the gateway's for its own address...
    QVERIFY(fping({"-c", "2", "-p", "100", "-t", "3000", "10.77.0.1"}));
    // ...and the caller's, pinged from the gateway's namespace through its TUN interface.
    bool callerAnswered = false;
    QVERIFY(peer.run([&] {
        callerAnswered = fping({"-c", "2", "-p", "100", "-t", "3000", "10.77.0.10"});
    }));
    QVERIFY(callerAnswered);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const GatewayStatus status = gateway->status();
            return status.packetsToTun > 0 && status.packetsFromTun > 0;
        },
        Generous));
    QCOMPARE(gateway->status().echoReplies, std::uint64_t(0)); // the kernel answered them

    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 0; }, Generous));
    QVERIFY2(!remoteRoutes().contains("10.77.0.10 " + tunName), "the caller's route went");
    gateway.reset();
    QVERIFY2(vantor::test::ipJson({"-n", remote, "link", "show", tunName}).isEmpty(),
             "the TUN interface goes with the gateway");
}

void TestGatewayPacketPath::bulkTcpLeavesNoFragments_data() {
    QTest::addColumn<DialMode>("mode");
    QTest::addColumn<MppeOffer>("offer");
    QTest::addColumn<bool>("hostBehind"); // TCP through the tunnel offers the MSS of a 1500 link
    QTest::addColumn<int>("tunMtu");
    // 1500 less IP 20, UDP 8, L2TP 8, PPP 4.
    QTest::newRow("L2TP") << DialMode::L2tp << MppeOffer::None << false << 1460;
    QTest::newRow("L2TP, a host behind the caller at MTU 1500")
        << DialMode::L2tp << MppeOffer::None << true << 1460;
    // 1500 less IP 20, GRE 16, PPP 4, MPPE 4.
    QTest::newRow("PPTP, MPPE-128 stateless")
        << DialMode::Pptp << MppeOffer::Stateless << false << 1456;
    QTest::newRow("PPTP, MPPE-128, a host behind the caller at MTU 1500")
        << DialMode::Pptp << MppeOffer::Stateless << true << 1456;
}

// On a path of MTU 1500 between a caller and a gateway whose MRUs are 1500, the caller's interface
// leaves room for the carrier's headers, and TCP through the tunnel (a megabyte each way) never
// makes the carrier's datagrams be fragmented, at either end. A host behind the caller (here: a
// route through the interface with MTU 1500, so its SYN offers MSS 1460) is held to the tunnel's
// size by the MSS clamp, in both directions.
void TestGatewayPacketPath::bulkTcpLeavesNoFragments() {
    QFETCH(DialMode, mode);
    QFETCH(MppeOffer, offer);
    QFETCH(bool, hostBehind);
    QFETCH(int, tunMtu);
    vantor::test::PeerNamespace peer(QStringLiteral("gwmtu"));
    const QString error =
        peer.open(QStringLiteral("198.18.4.1/24"), QStringLiteral("198.18.4.2/24"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(vantor::test::runIpSteps({{"link", "set", peer.nearLink(), "mtu", "1500"}}).isEmpty());

    std::unique_ptr<LineGateway> gateway;
    std::string startError;
    Fd listener;
    QVERIFY(peer.run([&] {
        GatewayConfig config = gatewayConfig("198.18.4.2");
        config.tunInterface = "vgwmtu%d";
        config.ppp.lcp.mru = 1500;
        config.ppp.ccp = ccpConfigFor(offer);
        config.pptp.enabled = mode == DialMode::Pptp;
        config.pptp.port = 0;
        gateway = std::make_unique<LineGateway>(std::move(config));
        startError = gateway->start();
        listener.fd = listenOn(gatewayAddress, 5002);
    }));
    QCOMPARE(startError, std::string());
    QVERIFY2(listener.fd >= 0, "cannot listen on the gateway's tunnel address");

    DialEngine engine;
    QVERIFY(dial(
        engine, "198.18.4.2", mode == DialMode::Pptp ? gateway->pptpPort() : gateway->port(), mode,
        offer == MppeOffer::None ? EncryptionPolicy::None : EncryptionPolicy::Require, 1500));
    const QString tun = QString::fromStdString(engine.status().projection.interfaceName);
    QCOMPARE(linkMtu(peer.nearLink()), 1500);
    QCOMPARE(int(engine.status().projection.mtu), tunMtu);
    QCOMPARE(linkMtu(tun), tunMtu);
    if (hostBehind) {
        QVERIFY(vantor::test::runIpSteps({{"route", "replace", "10.77.0.1/32", "dev", tun, "src",
                                           "10.77.0.10", "mtu", "1500"}})
                    .isEmpty());
    }

    QMap<QString, qint64> gatewayBefore;
    QVERIFY(peer.run([&] { gatewayBefore = ipCounters(); }));
    const QMap<QString, qint64> callerBefore = ipCounters();
    QVERIFY(callerBefore.contains("FragCreates"));

    // A megabyte each way: the caller sends, the program behind the gateway sends it back.
    constexpr std::uint64_t total = 1 << 20;
    std::thread server([&] {
        if (!readable(listener.fd))
            return;
        Fd connection(::accept(listener.fd, nullptr, nullptr));
        std::vector<char> buffer(65536);
        std::uint64_t received = 0;
        while (received < total && readable(connection.fd)) {
            const ssize_t got = ::read(connection.fd, buffer.data(), buffer.size());
            if (got <= 0)
                return;
            received += std::uint64_t(got);
            for (ssize_t off = 0; off < got;) {
                const ssize_t wrote =
                    ::write(connection.fd, buffer.data() + off, size_t(got - off));
                if (wrote <= 0)
                    return;
                off += wrote;
            }
        }
    });
    const auto joinServer = qScopeGuard([&] { server.join(); });
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_in to = socketAddress(gatewayAddress, 5002);
    ::connect(client.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::vector<char> chunk(65536, 'm');
    std::vector<char> back(65536);
    std::uint64_t sent = 0;
    std::uint64_t echoed = 0;
    const QDeadlineTimer deadline(60000);
    while (echoed < total && !deadline.hasExpired()) {
        pollfd p{client.fd, short(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, Generous) != 1)
            break;
        if ((p.revents & POLLOUT) && sent < total) {
            const ssize_t wrote =
                ::write(client.fd, chunk.data(),
                        size_t(std::min<std::uint64_t>(chunk.size(), total - sent)));
            if (wrote > 0)
                sent += std::uint64_t(wrote);
        }
        if (p.revents & POLLIN) {
            const ssize_t got = ::read(client.fd, back.data(), back.size());
            if (got <= 0)
                break;
            echoed += std::uint64_t(got);
        }
    }
    QCOMPARE(echoed, total);

    QMap<QString, qint64> gatewayAfter;
    QVERIFY(peer.run([&] { gatewayAfter = ipCounters(); }));
    const QMap<QString, qint64> callerAfter = ipCounters();
    for (const char* counter : {"FragCreates", "FragOKs", "ReasmReqds"}) {
        QVERIFY2(callerAfter.value(counter) == callerBefore.value(counter),
                 qPrintable(QStringLiteral("caller %1: %2 -> %3")
                                .arg(counter)
                                .arg(callerBefore.value(counter))
                                .arg(callerAfter.value(counter))));
        QVERIFY2(gatewayAfter.value(counter) == gatewayBefore.value(counter),
                 qPrintable(QStringLiteral("gateway %1: %2 -> %3")
                                .arg(counter)
                                .arg(gatewayBefore.value(counter))
                                .arg(gatewayAfter.value(counter))));
    }
    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
}

void TestGatewayPacketPath::tunModeNeedsAUsableInterfaceName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why"); // empty: the interface is made under this very name
    QTest::newRow("a slash") << "bad/name"
                             << ""; // the kernel takes no slash in a name
    QTest::newRow("16 characters") << "vgwtun-456789abc"
                                   << "is longer than 15 characters";
    QTest::newRow("far too long, numbered") << "vantor-gateway-tunnel-%d"
                                            << "is longer than 15 characters";
    QTest::newRow("15 characters, the most the kernel keeps") << "vgwtun-456789ab" << QString();
}

// The kernel keeps 15 characters of a name: a longer one is refused with the reason, never
// cut short into a name nobody asked for.
void TestGatewayPacketPath::tunModeNeedsAUsableInterfaceName() {
    QFETCH(QString, name);
    QFETCH(QString, why);
    GatewayConfig config = gatewayConfig("127.0.0.1");
    config.tunInterface = name.toStdString();
    LineGateway gateway(std::move(config));
    const std::string error = gateway.start();
    const QString shortened = name.left(IFNAMSIZ - 1);
    if (why.isNull()) {
        QVERIFY2(error.empty(), error.c_str());
        QVERIFY(::if_nametoindex(qPrintable(name)) != 0);
        return;
    }
    QVERIFY2(error.find("cannot create the TUN interface " + name.toStdString()) == 0,
             error.c_str());
    QVERIFY2(QString::fromStdString(error).contains(why), error.c_str());
    QCOMPARE(::if_nametoindex(qPrintable(shortened)), 0u);
}

QTEST_GUILESS_MAIN(TestGatewayPacketPath)
#include "tst_gateway_packet_path.moc"
