// PPTP and MPPE on real sockets: the engine dials the line gateway's PPTP service (TCP control
// connection, raw GRE) and its L2TP service with MPPE, sends pings and a bulk load of echo
// traffic through the TUN, and a packet capture on the loopback link checks what an observer of
// the GRE packets could read. Everything runs in a network namespace of the test's own (root).

#include "support/own_netns.h"
#include "tunnel/base/dial_error.h"
#include "tunnel/base/unique_fd.h"
#include "tunnel/dial_engine.h"
#include "tunnel/ppp/ppp_frame.h"
#include "tunnel/ppp/ppp_packet.h"
#include "tunnel/pptp/gre.h"
#include "tunnel/test_gateway.h"

#include <QDeadlineTimer>
#include <QSet>
#include <QTest>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vantor::tunnel;
using namespace std::chrono_literals;
using tunneltest::ip;

Q_DECLARE_METATYPE(vantor::tunnel::MppeOffer)
Q_DECLARE_METATYPE(vantor::tunnel::EncryptionPolicy)
Q_DECLARE_METATYPE(vantor::tunnel::DialMode)
Q_DECLARE_METATYPE(vantor::tunnel::CcpConfig)

namespace {

constexpr Ipv4 gatewayAddress = ip(10, 79, 0, 1);
constexpr int Generous = 30000; // ms; a dial takes milliseconds, a loaded machine longer
// A payload nobody else sends: if an observer of the link can find it, it travelled in clear.
const QByteArray Marker = QByteArrayLiteral("vantor-clear-text-marker-0123456789");

std::unique_ptr<LineGateway> startGateway(MppeOffer offer, PptpFaults faults = {},
                                          std::uint8_t callResult = pptp::ResultOk,
                                          int halfOpenPerSource = DefaultHalfOpenPerSource) {
    GatewayConfig config = tunneltest::gatewayConfig(79);
    config.halfOpenPerSource = halfOpenPerSource;
    config.ppp.ccp = ccpConfigFor(offer);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    config.pptp.faults = faults;
    config.pptp.call.control.callResult = callResult;
    auto gateway = tunneltest::startGateway(std::move(config));
    if (!gateway)
        return nullptr;
    if (!gateway->pptpProblem().empty()) {
        qWarning("gateway without PPTP: %s", gateway->pptpProblem().c_str());
        return nullptr;
    }
    return gateway;
}

DialRequest request(DialMode mode, const LineGateway& gateway, CcpConfig ccp) {
    DialRequest r;
    r.server = "127.0.0.1";
    r.mode = mode;
    r.port = gateway.port();
    r.pptpPort = gateway.pptpPort();
    r.ppp.lcp.acceptedAuth = {false, false, true};
    r.ppp.credentials = Credentials("dialtest", "pw1234");
    r.ppp.ccp = ccp;
    r.pptp.connectTimeout = 3s;
    r.pptp.firstFrameLimit = 2s; // well before LCP would give up
    r.tunnel.channel.initialTimeout = 100ms;
    r.tunnel.channel.maxTimeout = 200ms;
    r.tunnel.channel.maxRetransmissions = 3;
    r.farewellLimit = 1s;
    return r;
}

CcpConfig policy(EncryptionPolicy policy, bool stateless = true, bool stateful = true) {
    CcpConfig config;
    config.policy = policy;
    config.allowStateless = stateless;
    config.allowStateful = stateful;
    return config;
}

// Stores what the engine tells, as a notification must.
struct Progress {
    std::mutex mutex;
    std::vector<std::pair<DialProgress, int>> seen;
    DialEngine::Notification notification() {
        return [this](DialProgress progress, int error) {
            std::lock_guard lock(mutex);
            seen.emplace_back(progress, error);
        };
    }
    bool saw(DialProgress progress) {
        std::lock_guard lock(mutex);
        return std::any_of(seen.begin(), seen.end(),
                           [&](const auto& event) { return event.first == progress; });
    }
    bool ended() { return saw(DialProgress::Failed) || saw(DialProgress::Disconnected); }
    int lastError() {
        std::lock_guard lock(mutex);
        return seen.empty() ? -1 : seen.back().second;
    }
};

// ICMP echo through the tunnel from a raw socket of the test: each request carries its own
// payload, and a reply counts only when it brings that payload back unchanged.
class Pinger {
public:
    Pinger() : fd_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {}
    ~Pinger() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    // Sends `count` echo requests of `size` payload bytes, at most `window` unanswered at a
    // time; how many came back intact.
    int run(Ipv4 target, int count, int size, int window, const QByteArray& pattern) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(target);
        int sent = 0;
        int answered = 0;
        std::map<std::uint16_t, QByteArray> waiting;
        QDeadlineTimer deadline(Generous);
        while (answered < count && !deadline.hasExpired()) {
            while (sent < count && int(waiting.size()) < window) {
                const auto sequence = std::uint16_t(++sent);
                QByteArray payload = pattern;
                payload += QByteArray::number(sequence);
                while (payload.size() < size)
                    payload += char('a' + (payload.size() + sequence) % 26);
                payload.truncate(size);
                waiting[sequence] = payload;
                const QByteArray packet = echoRequest(sequence, payload);
                ::sendto(fd_, packet.constData(), size_t(packet.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
            pollfd fd{fd_, POLLIN, 0};
            if (::poll(&fd, 1, 2000) <= 0) {
                waiting.clear(); // lost: count them as such and go on
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got < 28)
                continue;
            const int header = (buffer[0] & 0x0f) * 4;
            const auto* icmp = reinterpret_cast<const unsigned char*>(buffer + header);
            if (got < header + 8 || icmp[0] != ICMP_ECHOREPLY || ((icmp[4] << 8) | icmp[5]) != id_)
                continue;
            const std::uint16_t sequence = std::uint16_t((icmp[6] << 8) | icmp[7]);
            const auto found = waiting.find(sequence);
            if (found == waiting.end())
                continue;
            if (QByteArray(buffer + header + 8, int(got) - header - 8) == found->second)
                ++answered;
            waiting.erase(found);
        }
        return answered;
    }

private:
    QByteArray echoRequest(std::uint16_t sequence, const QByteArray& payload) const {
        QByteArray packet(8, '\0');
        packet[0] = char(ICMP_ECHO);
        packet[4] = char(id_ >> 8);
        packet[5] = char(id_ & 0xff);
        packet[6] = char(sequence >> 8);
        packet[7] = char(sequence & 0xff);
        packet += payload;
        std::uint32_t sum = 0;
        for (int i = 0; i + 1 < packet.size(); i += 2)
            sum += (std::uint8_t(packet[i]) << 8) | std::uint8_t(packet[i + 1]);
        if (packet.size() % 2)
            sum += std::uint8_t(packet[packet.size() - 1]) << 8;
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        const auto checksum = std::uint16_t(~sum);
        packet[2] = char(checksum >> 8);
        packet[3] = char(checksum & 0xff);
        return packet;
    }

    int fd_ = -1;
    std::uint16_t id_ = std::uint16_t(::getpid());
};

// What an observer of the loopback link sees of the GRE packets on it.
class GreCapture {
public:
    GreCapture() {
        fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_IP));
        if (fd_ < 0)
            return;
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_IP);
        link.sll_ifindex = int(::if_nametoindex("lo"));
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~GreCapture() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    // Reads what was captured so far.
    void drain() {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            if (got < 20 || (buffer[0] >> 4) != 4 || std::uint8_t(buffer[9]) != 47)
                continue;
            const QByteArray packet(buffer, int(got));
            if (packet.size() > 200)
                ++largeGrePackets;
            if (packet.contains(Marker))
                ++clearMarkers;
        }
    }
    int largeGrePackets = 0; // GRE packets big enough to carry one of the test's pings
    int clearMarkers = 0;    // GRE packets in which the ping payload could be read

private:
    int fd_ = -1;
};

} // namespace

class TestPptpDial : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void linkCarriesTrafficEncryptedAsAgreed_data();
    void linkCarriesTrafficEncryptedAsAgreed();
    void gatewayFaultsEndTheDialWithTheirError_data();
    void gatewayFaultsEndTheDialWithTheirError();
    void controlConnectionFloodFromOneAddressIsCapped();
    void controlConnectionsFromManySourcesAreCapped();
    void echoFloodWithoutReadingIsClosed();
    void callIdsAreUniquePerSource();
    void greReachesTheCallOfItsOwnSource();
    void changeOfLineClearsTheOldCall_data();
    void changeOfLineClearsTheOldCall();

private:
    QString skip_;
};

// Dials and waits for the link to come up; a dial that ends otherwise fails the test.
void dialUntilConnected(DialEngine& engine, Progress& progress, DialRequest request) {
    QVERIFY(engine.dial(std::move(request), progress.notification()));
    QVERIFY2(
        QTest::qWaitFor([&] { return progress.saw(DialProgress::Connected) || progress.ended(); },
                        Generous),
        "the dial did not end in time");
    QVERIFY2(progress.saw(DialProgress::Connected),
             qPrintable(QStringLiteral("failed with %1").arg(progress.lastError())));
}

void TestPptpDial::initTestCase() {
    skip_ = vantor::test::enterDialNamespace();
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
}

void TestPptpDial::linkCarriesTrafficEncryptedAsAgreed_data() {
    QTest::addColumn<DialMode>("mode");
    QTest::addColumn<MppeOffer>("offer");
    QTest::addColumn<EncryptionPolicy>("policy");
    QTest::addColumn<QString>("encryption");
    QTest::newRow("PPTP, MPPE-128 stateless") << DialMode::Pptp << MppeOffer::Stateless
                                              << EncryptionPolicy::Require << "mppe-128-stateless";
    QTest::newRow("PPTP, MPPE-128 stateful") << DialMode::Pptp << MppeOffer::Stateful
                                             << EncryptionPolicy::Require << "mppe-128-stateful";
    QTest::newRow("PPTP, optional encryption offered")
        << DialMode::Pptp << MppeOffer::Either << EncryptionPolicy::Optional
        << "mppe-128-stateless";
    QTest::newRow("PPTP, optional encryption not offered")
        << DialMode::Pptp << MppeOffer::None << EncryptionPolicy::Optional << "none";
    QTest::newRow("PPTP, clear") << DialMode::Pptp << MppeOffer::Either << EncryptionPolicy::None
                                 << "none";
    QTest::newRow("L2TP, MPPE-128 stateless") << DialMode::L2tp << MppeOffer::Stateless
                                              << EncryptionPolicy::Require << "mppe-128-stateless";
    QTest::newRow("L2TP, MPPE-128 stateful") << DialMode::L2tp << MppeOffer::Stateful
                                             << EncryptionPolicy::RequireAny << "mppe-128-stateful";
}

void TestPptpDial::linkCarriesTrafficEncryptedAsAgreed() {
    QFETCH(DialMode, mode);
    QFETCH(MppeOffer, offer);
    QFETCH(EncryptionPolicy, policy);
    QFETCH(QString, encryption);
    auto gateway = startGateway(offer);
    QVERIFY(gateway);
    DialEngine engine;
    Progress progress;
    dialUntilConnected(engine, progress, request(mode, *gateway, ::policy(policy)));
    if (QTest::currentTestFailed())
        return;
    const DialStatus status = engine.status();
    QCOMPARE(QString::fromStdString(status.projection.encryption), encryption);

    GreCapture capture;
    QVERIFY(capture.isOpen());
    Pinger pinger;
    QVERIFY(pinger.isOpen());
    // A few pings carrying the marker, then a bulk load (2000 x 1200 bytes each way, within
    // the link's MTU: the gateway answers no fragments).
    QCOMPARE(pinger.run(gatewayAddress, 5, 300, 1, Marker), 5);
    QCOMPARE(pinger.run(gatewayAddress, 2000, 1200, 8, QByteArrayLiteral("bulk")), 2000);
    capture.drain();
    if (mode == DialMode::Pptp) {
        // The capture saw the pings go by in GRE (requests and replies, each on lo twice) ...
        QVERIFY2(capture.largeGrePackets >= 10,
                 qPrintable(QString::number(capture.largeGrePackets)));
        // ... and could read them exactly when the link is clear.
        if (encryption == u"none")
            QVERIFY(capture.clearMarkers >= 10);
        else
            QCOMPARE(capture.clearMarkers, 0);
    }
    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    QVERIFY(!progress.saw(DialProgress::Failed));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 0; }, Generous));
}

void TestPptpDial::gatewayFaultsEndTheDialWithTheirError_data() {
    QTest::addColumn<DialMode>("mode");
    QTest::addColumn<MppeOffer>("offer");
    QTest::addColumn<bool>("refuseTcp");
    QTest::addColumn<bool>("dropGre");
    QTest::addColumn<int>("callResult");
    QTest::addColumn<CcpConfig>("ccp");
    QTest::addColumn<int>("error");
    const CcpConfig strong = policy(EncryptionPolicy::Require);
    const CcpConfig statelessOnly = policy(EncryptionPolicy::Require, true, false);
    QTest::newRow("PPTP, TCP refused")
        << DialMode::Pptp << MppeOffer::Either << true << false << int(pptp::ResultOk) << strong
        << dial_error::ServerUnreachable;
    QTest::newRow("PPTP, GRE dropped")
        << DialMode::Pptp << MppeOffer::Either << false << true << int(pptp::ResultOk) << strong
        << dial_error::NoPppOverCarrier;
    QTest::newRow("PPTP, call refused")
        << DialMode::Pptp << MppeOffer::Either << false << false << int(pptp::CallResultBusy)
        << strong << dial_error::PeerDisconnected;
    QTest::newRow("PPTP, no MPPE offered")
        << DialMode::Pptp << MppeOffer::None << false << false << int(pptp::ResultOk) << strong
        << dial_error::EncryptionRefused;
    QTest::newRow("PPTP, only stateful offered to a stateless caller")
        << DialMode::Pptp << MppeOffer::Stateful << false << false << int(pptp::ResultOk)
        << statelessOnly << dial_error::EncryptionRefused;
    QTest::newRow("L2TP, no MPPE offered")
        << DialMode::L2tp << MppeOffer::None << false << false << int(pptp::ResultOk) << strong
        << dial_error::EncryptionRefused;
}

void TestPptpDial::gatewayFaultsEndTheDialWithTheirError() {
    QFETCH(DialMode, mode);
    QFETCH(MppeOffer, offer);
    QFETCH(bool, refuseTcp);
    QFETCH(bool, dropGre);
    QFETCH(int, callResult);
    QFETCH(CcpConfig, ccp);
    QFETCH(int, error);
    PptpFaults faults;
    faults.refuseTcp = refuseTcp;
    faults.dropGre = dropGre;
    auto gateway = startGateway(offer, faults, std::uint8_t(callResult));
    QVERIFY(gateway);
    DialEngine engine;
    Progress progress;
    QVERIFY(engine.dial(request(mode, *gateway, ccp), progress.notification()));
    QVERIFY2(QTest::qWaitFor([&] { return progress.ended(); }, Generous), "no end in time");
    QVERIFY(!progress.saw(DialProgress::Connected));
    QVERIFY(progress.saw(DialProgress::Failed));
    QCOMPARE(progress.lastError(), error);
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 0; }, Generous));
}

// A TCP connection to the gateway's PPTP port from this source address; invalid when it fails.
// A receive buffer set before connecting bounds the window the gateway sees.
UniqueFd connectFrom(const char* source, std::uint16_t port, int receiveBuffer = 0) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receiveBuffer > 0)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        return {};
    return fd;
}

// Whether the gateway closed this connection (it reads as ended).
bool closedByPeer(const UniqueFd& fd) {
    pollfd p{fd.get(), POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) == 1 && ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) == 0;
}

void TestPptpDial::controlConnectionFloodFromOneAddressIsCapped() {
    constexpr int cap = 3; // the pool holds 4: one is left for the genuine caller
    auto gateway = startGateway(MppeOffer::Either, {}, pptp::ResultOk, cap);
    QVERIFY(gateway);
    constexpr int flood = 6;
    std::vector<UniqueFd> flooders;
    for (int i = 0; i < flood; ++i) {
        flooders.push_back(connectFrom("127.0.0.2", gateway->pptpPort()));
        QVERIFY(flooders.back().valid());
    }
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().refusedHalfOpen == flood - cap; },
                            Generous));
    QCOMPARE(gateway->status().calls, cap);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::count_if(flooders.begin(), flooders.end(), closedByPeer) == flood - cap;
        },
        Generous));

    // A genuine caller from 127.0.0.1 connects beside the flood.
    DialEngine engine;
    Progress progress;
    dialUntilConnected(engine, progress,
                       request(DialMode::Pptp, *gateway, policy(EncryptionPolicy::Require)));
    if (QTest::currentTestFailed())
        return;

    // Once the flood's connections are gone, the address is served again.
    flooders.clear();
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 1; }, Generous));
    flooders.push_back(connectFrom("127.0.0.2", gateway->pptpPort()));
    QVERIFY(flooders.back().valid());
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 2; }, Generous));
    QCOMPARE(gateway->status().refusedHalfOpen, flood - cap);
    QCOMPARE(gateway->status().connected, 1);

    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
}

void TestPptpDial::controlConnectionsFromManySourcesAreCapped() {
    GatewayConfig config = tunneltest::gatewayConfig(79);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    config.pptp.halfOpenTotal = 2; // below the pool of four
    auto gateway = tunneltest::startGateway(std::move(config));
    QVERIFY(gateway);
    QVERIFY(gateway->pptpProblem().empty());
    std::vector<UniqueFd> fds;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        fds.push_back(connectFrom(source, gateway->pptpPort()));
        QVERIFY(fds.back().valid());
    }
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().refusedHalfOpen == 1; }, Generous));
    QCOMPARE(gateway->status().calls, 2);
    QVERIFY(QTest::qWaitFor([&] { return closedByPeer(fds[2]); }, Generous));
    // One of them gone, a new source gets its place.
    fds.erase(fds.begin()); // closes it
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 1; }, Generous));
    fds.push_back(connectFrom("127.0.0.5", gateway->pptpPort()));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 2; }, Generous));
    QCOMPARE(gateway->status().refusedHalfOpen, 1);
}

// A PPTP peer that starts a control connection, then streams Echo-Requests and never reads
// what comes back.
class EchoFlooder {
public:
    EchoFlooder(const char* source, std::uint16_t port) {
        // A small receive buffer: what the gateway answers piles up on its side, not in ours.
        fd_ = connectFrom(source, port, 4096);
        if (!fd_.valid())
            return;
        ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
        PptpStartControl start;
        start.hostName = "flood";
        pending_ = encodePptp(start);
        Bytes requests;
        for (std::uint32_t i = 0; i < 4096; ++i)
            appendBytes(requests, encodePptp(PptpEcho{false, i, 0, 0}));
        requests_ =
            QByteArray(reinterpret_cast<const char*>(requests.data()), qsizetype(requests.size()));
    }
    bool isOpen() const { return fd_.valid(); }
    bool closedByGateway() const { return closed_; }
    std::uint64_t sent() const { return sent_; }
    // Sends what the socket takes now.
    void pump() {
        while (!closed_ && fd_.valid()) {
            if (pending_.empty())
                pending_.assign(requests_.begin(), requests_.end());
            const ssize_t n = ::send(fd_.get(), pending_.data(), pending_.size(), MSG_NOSIGNAL);
            if (n < 0) {
                closed_ = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
                return;
            }
            sent_ += std::uint64_t(n);
            pending_.erase(pending_.begin(), pending_.begin() + n);
        }
    }

private:
    UniqueFd fd_;
    Bytes pending_;
    QByteArray requests_;
    bool closed_ = false;
    std::uint64_t sent_ = 0;
};

void TestPptpDial::echoFloodWithoutReadingIsClosed() {
    GatewayConfig config = tunneltest::gatewayConfig(79);
    config.poolSize = 16; // room for the flood and the caller: only the flood's cost is tested
    config.ppp.ccp = ccpConfigFor(MppeOffer::Either);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    auto gateway = tunneltest::startGateway(std::move(config));
    QVERIFY(gateway);
    QVERIFY(gateway->pptpProblem().empty());
    std::vector<std::unique_ptr<EchoFlooder>> flood;
    for (int i = 0; i < 8; ++i) {
        flood.push_back(std::make_unique<EchoFlooder>("127.0.0.2", gateway->pptpPort()));
        QVERIFY(flood.back()->isOpen());
    }
    const auto allClosed = [&] {
        for (const auto& flooder : flood)
            flooder->pump();
        return std::all_of(flood.begin(), flood.end(),
                           [](const auto& flooder) { return flooder->closedByGateway(); });
    };

    // A genuine caller dials while the flood runs.
    DialEngine engine;
    Progress progress;
    QVERIFY(engine.dial(request(DialMode::Pptp, *gateway, policy(EncryptionPolicy::Require)),
                        progress.notification()));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const bool closed = allClosed();
                     return (closed && progress.saw(DialProgress::Connected)) || progress.ended();
                 },
                 Generous),
             qPrintable(QStringLiteral("flood connections closed: %1 of 8")
                            .arg(std::count_if(flood.begin(), flood.end(), [](const auto& f) {
                                return f->closedByGateway();
                            }))));
    QVERIFY2(progress.saw(DialProgress::Connected),
             qPrintable(QStringLiteral("failed with %1").arg(progress.lastError())));
    // Each was closed after a bounded amount of unanswered output: a few MiB of requests at most
    // (the kernel's buffers, then the gateway's cap), not for ever.
    for (const auto& flooder : flood)
        QVERIFY2(flooder->sent() < 64ull * 1024 * 1024,
                 qPrintable(QString::number(flooder->sent())));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 1; }, Generous));
    QCOMPARE(gateway->status().connected, 1);
    Pinger pinger;
    QVERIFY(pinger.isOpen());
    QCOMPARE(pinger.run(gatewayAddress, 5, 100, 1, QByteArrayLiteral("after")), 5);
    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
}

// The control messages of one PPTP connection, read whole from a blocking socket.
std::optional<PptpMessage> readMessage(int fd, PptpStreamReader& reader, std::uint16_t type) {
    for (;;) {
        while (auto raw = reader.next()) {
            auto message = decodePptp(*raw);
            if (message && pptpMessageType(*message) == type)
                return *message;
        }
        std::uint8_t buffer[2048];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return std::nullopt;
        reader.append(ByteView(buffer, std::size_t(got)));
    }
}

// Opens a control connection from source (kept in fds, closed by the caller) and places one
// outgoing call under callerId; the gateway's reply lands in reply. Failures are recorded by
// QtTest: check QTest::currentTestFailed() afterwards.
void placeCall(const char* source, std::uint16_t port, std::uint16_t callerId,
               std::vector<UniqueFd>& fds, PptpOutgoingCallReply& reply) {
    fds.push_back(connectFrom(source, port));
    const int fd = fds.back().get();
    QVERIFY(fd >= 0);
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    PptpStreamReader reader;
    const Bytes start = encodePptp(PptpStartControl{});
    QCOMPARE(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
    PptpStartControl startReply;
    startReply.reply = true;
    QVERIFY(readMessage(fd, reader, pptpMessageType(startReply)));
    PptpOutgoingCallRequest call;
    call.callId = callerId;
    const Bytes request = encodePptp(call);
    QCOMPARE(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    const auto answer = readMessage(fd, reader, pptpMessageType(PptpOutgoingCallReply{}));
    QVERIFY(answer);
    reply = std::get<PptpOutgoingCallReply>(*answer);
}

void TestPptpDial::callIdsAreUniquePerSource() {
    GatewayConfig config = tunneltest::gatewayConfig(79);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    // A random source that repeats itself draws the same call id for every call.
    config.pptp.call.control.random = [](std::span<std::uint8_t> out) {
        std::fill(out.begin(), out.end(), std::uint8_t(0x42));
    };
    auto gateway = tunneltest::startGateway(std::move(config));
    QVERIFY(gateway);
    QVERIFY(gateway->pptpProblem().empty());
    std::vector<UniqueFd> fds;
    QList<std::uint16_t> ids;
    for (std::uint16_t caller = 1; caller <= 3; ++caller) {
        PptpOutgoingCallReply answer;
        placeCall("127.0.0.1", gateway->pptpPort(), caller, fds, answer);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(int(answer.result), int(pptp::ResultOk));
        QCOMPARE(answer.peerCallId, caller);
        QVERIFY(answer.callId != 0);
        ids << answer.callId;
    }
    // GRE from this address reaches each call by its id: no two may share one.
    QVERIFY2(QSet<std::uint16_t>(ids.begin(), ids.end()).size() == ids.size(),
             qPrintable(QStringLiteral("%1 %2 %3").arg(ids[0]).arg(ids[1]).arg(ids[2])));
}

void TestPptpDial::greReachesTheCallOfItsOwnSource() {
    GatewayConfig config = tunneltest::gatewayConfig(79);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    // Every call draws the same id: ids are unique per source, so two sources share it and
    // only the source tells their GRE packets apart.
    config.pptp.call.control.random = [](std::span<std::uint8_t> out) {
        std::fill(out.begin(), out.end(), std::uint8_t(0x42));
    };
    auto gateway = tunneltest::startGateway(std::move(config));
    QVERIFY(gateway);
    QVERIFY(gateway->pptpProblem().empty());
    const std::array<Ipv4, 2> sources = {ip(127, 0, 0, 2), ip(127, 0, 0, 3)};
    const std::array<std::uint16_t, 2> callerIds = {101, 202}; // each caller's own call id
    std::vector<UniqueFd> fds;
    std::array<std::uint16_t, 2> gatewayIds{};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string source = "127.0.0." + std::to_string(sources[i] & 0xff);
        PptpOutgoingCallReply answer;
        placeCall(source.c_str(), gateway->pptpPort(), callerIds[i], fds, answer);
        if (QTest::currentTestFailed())
            return;
        gatewayIds[i] = answer.callId;
    }
    QCOMPARE(gatewayIds[0], gatewayIds[1]);

    // Each caller's GRE at its own address: an LCP Configure-Request with an identifier of its
    // own, to the id both calls share.
    std::vector<GreSocket> gre;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string error;
        auto socket = GreSocket::open(sources[i], error);
        QVERIFY2(socket, error.c_str());
        gre.push_back(std::move(*socket));
        GreHeader header;
        header.callId = gatewayIds[i];
        header.sequence = 0;
        const Bytes request = encodePppFrame(
            ppp::Lcp, encodeControlPacket(ppp::ConfigureRequest, std::uint8_t(0x10 + i), {}));
        QVERIFY(gre[i].sendTo(ip(127, 0, 0, 1), encodeGre(header, request)));
    }
    // Each is acknowledged to its own source alone, under its own call id; whatever else the
    // gateway sends a caller carries that caller's id too.
    std::array<QSet<int>, 2> acknowledged;
    std::array<int, 2> foreign{};
    const auto drain = [&] {
        for (std::size_t i = 0; i < gre.size(); ++i) {
            Ipv4 from = 0;
            while (const auto packet = gre[i].receive(from)) {
                const auto decoded = decodeGre(*packet);
                if (!decoded || decoded->payload.empty())
                    continue;
                if (decoded->header.callId != callerIds[i]) {
                    ++foreign[i];
                    continue;
                }
                const auto frame = decodePppFrame(decoded->payload);
                if (!frame || frame->protocol != ppp::Lcp)
                    continue;
                const auto lcp = decodeControlPacket(frame->payload);
                if (lcp && lcp->code == ppp::ConfigureAck)
                    acknowledged[i] << lcp->identifier;
            }
        }
        return !acknowledged[0].isEmpty() && !acknowledged[1].isEmpty();
    };
    QVERIFY(QTest::qWaitFor(drain, Generous));
    QTest::qWait(200); // a misdelivered acknowledgement would have come by now
    drain();
    QCOMPARE(acknowledged[0], QSet<int>{0x10});
    QCOMPARE(acknowledged[1], QSet<int>{0x11});
    QCOMPARE(foreign[0], 0);
    QCOMPARE(foreign[1], 0);
}

void TestPptpDial::changeOfLineClearsTheOldCall_data() {
    QTest::addColumn<DialMode>("mode");
    QTest::newRow("PPTP") << DialMode::Pptp;
    QTest::newRow("L2TP") << DialMode::L2tp;
}

// A hang-up and at once the next dial to the same server: the next call comes up while the
// old one's goodbye may still be under way, and the server ends with the new call only.
void TestPptpDial::changeOfLineClearsTheOldCall() {
    QFETCH(DialMode, mode);
    auto gateway = startGateway(MppeOffer::Either);
    QVERIFY(gateway);
    DialEngine engine;
    const CcpConfig ccp = policy(EncryptionPolicy::Require);
    Progress first;
    dialUntilConnected(engine, first, request(mode, *gateway, ccp));
    if (QTest::currentTestFailed())
        return;
    engine.hangUp();
    QVERIFY(engine.waitUntilFree(std::chrono::milliseconds(Generous)));
    QVERIFY(first.saw(DialProgress::Disconnected));
    Progress second;
    dialUntilConnected(engine, second, request(mode, *gateway, ccp));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QTest::qWaitFor([&] { return engine.status().farewells == 0; }, Generous));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 1; }, Generous));
    QCOMPARE(gateway->status().linksOpened, 2);
    Pinger pinger;
    QVERIFY(pinger.isOpen());
    QCOMPARE(pinger.run(gatewayAddress, 3, 300, 1, QByteArrayLiteral("after")), 3);
    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 0; }, Generous));
}

QTEST_GUILESS_MAIN(TestPptpDial)
#include "tst_pptp_dial.moc"
