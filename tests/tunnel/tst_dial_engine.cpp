// The engine on real sockets and a real TUN interface: the gateway on a loopback port, the
// dialer in front of it, both in a network namespace of the test's own.

#include "support/lossy_relay.h"
#include "support/own_netns.h"
#include "tunnel/base/dial_error.h"
#include "tunnel/dial_engine.h"
#include "tunnel/l2tp/l2tp_header.h"
#include "tunnel/l2tp/l2tp_messages.h"
#include "tunnel/test_gateway.h"

#include <QJsonValue>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <sched.h>
#include <set>
#include <thread>
#include <unistd.h>

using namespace vantor::tunnel;
using namespace std::chrono_literals;
using tunneltest::controlMessageType;
using tunneltest::ip;

Q_DECLARE_METATYPE(vantor::tunnel::GatewayFaults)

namespace {

constexpr Ipv4 gatewayAddress = ip(10, 77, 0, 1);
constexpr Ipv4 firstCaller = ip(10, 77, 0, 10);
constexpr Ipv4 primaryDns = ip(10, 77, 0, 53);
constexpr Ipv4 secondaryDns = ip(10, 77, 1, 53);
constexpr int Generous = 20000; // ms; the dial takes milliseconds, a loaded machine longer

QString dotted(Ipv4 address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

AuthSet authSet(const QString& names) {
    return {names.contains("pap"), names.contains("md5"), names.contains("ms")};
}

std::unique_ptr<LineGateway> startGateway(const QString& required,
                                          const std::string& address = "127.0.0.1",
                                          const std::function<void(GatewayConfig&)>& adjust = {}) {
    GatewayConfig config = tunneltest::gatewayConfig(77, address);
    config.primaryDns = primaryDns;
    config.secondaryDns = secondaryDns;
    config.requiredAuth = authSet(required);
    if (adjust)
        adjust(config);
    return tunneltest::startGateway(std::move(config));
}

DialRequest request(std::uint16_t port, const std::string& password = "pw1234") {
    DialRequest r;
    r.server = "127.0.0.1";
    r.port = port;
    r.ppp.lcp.acceptedAuth = authSet("pap md5 ms");
    r.ppp.ipcp.requestDns = true;
    r.ppp.credentials = Credentials("dialtest", password);
    // Short retransmissions keep the silent-server case quick; the schedule is the same shape.
    r.tunnel.channel.initialTimeout = 100ms;
    r.tunnel.channel.maxTimeout = 200ms;
    r.tunnel.channel.maxRetransmissions = 3;
    return r;
}

// What the engine told, stored as the notification must: quickly, without calling back.
class Recorder {
public:
    DialEngine::Notification notification() {
        return [this](DialProgress progress, int error) {
            std::lock_guard lock(mutex_);
            events_.push_back({progress, error});
            if (progress == hangUpAt && engine)
                engine->hangUp(); // only queues the request; the notification still returns at once
        };
    }
    DialProgress hangUpAt = DialProgress::Idle;
    DialEngine* engine = nullptr;
    QStringList names() const {
        std::lock_guard lock(mutex_);
        QStringList out;
        for (const auto& [progress, error] : events_)
            out << dialProgressName(progress);
        return out;
    }
    bool saw(DialProgress progress) const {
        std::lock_guard lock(mutex_);
        for (const auto& event : events_)
            if (event.first == progress)
                return true;
        return false;
    }
    bool waitFor(DialProgress progress) const {
        return QTest::qWaitFor([&] { return saw(progress); }, Generous);
    }
    bool waitForEnd() const {
        return QTest::qWaitFor(
            [&] { return saw(DialProgress::Failed) || saw(DialProgress::Disconnected); }, Generous);
    }
    int lastError() const {
        std::lock_guard lock(mutex_);
        return events_.empty() ? -1 : events_.back().second;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<DialProgress, int>> events_;
};

// The old line of a change: a gateway behind a relay that can go silent, and what the dialer
// sent it.
struct OldLine {
    std::unique_ptr<LineGateway> gateway = startGateway("ms");
    std::atomic<bool> silent{false};
    std::atomic<int> stopCcns{0};
    std::optional<vantor::test::LossyRelay> relay;
    OldLine() {
        if (!gateway)
            return;
        relay.emplace(*resolveUdp("127.0.0.1", gateway->port()), 1, vantor::test::RelayOdds{},
                      [this](vantor::test::LossyRelay::Direction direction, ByteView datagram) {
                          using vantor::test::LossyRelay;
                          if (direction == LossyRelay::Direction::ToServer &&
                              controlMessageType(datagram) == l2tp::StopCcn)
                              ++stopCcns;
                          return silent ? LossyRelay::Fate::Drop : LossyRelay::Fate::Pass;
                      });
    }
};

const QStringList connectedSequence = {"connecting", "carrier-up", "authenticating",
                                       "authenticated", "connected"};

} // namespace

class TestDialEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void dialPingAndHangUp_data();
    void dialPingAndHangUp();
    void failedDialsEndWithTheirError_data();
    void failedDialsEndWithTheirError();
    void twoDialsOneAfterTheOther();
    void hangUpDuringTheDial_data();
    void hangUpDuringTheDial();
    void hangUpOfAnUnansweredDialIsBoundedByTheFarewellLimit();
    void gatewayDroppingTheLinkIsADisconnection();
    void gatewayFaults_data();
    void gatewayFaults();
    void repeatedTunnelRequestReachesTheSameTunnel();
    void tunnelRequestFloodFromOneAddressIsCapped();
    void defaultRouteThroughTheTunnel();
    void changeOfLineToASilentOldServer();
    void changeOfLineTearsTheOldCallDown();

private:
    void connect(DialEngine& engine, Recorder& recorder, std::uint16_t port);
    void hangUp(DialEngine& engine, Recorder& recorder, const LineGateway& gateway);
    void pingThroughTheInterface(const DialEngine& engine, const LineGateway& gateway, int pings);
    QString skip_;
};

void TestDialEngine::initTestCase() {
    skip_ = vantor::test::enterDialNamespace();
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
}

void TestDialEngine::connect(DialEngine& engine, Recorder& recorder, std::uint16_t port) {
    QVERIFY(engine.dial(request(port), recorder.notification()));
    QVERIFY2(recorder.waitFor(DialProgress::Connected) || recorder.saw(DialProgress::Failed),
             "no connection in time");
    QCOMPARE(recorder.names(), connectedSequence);
}

void TestDialEngine::hangUp(DialEngine& engine, Recorder& recorder, const LineGateway& gateway) {
    const std::string name = engine.status().projection.interfaceName;
    engine.hangUp();
    QVERIFY(recorder.waitFor(DialProgress::Disconnected));
    QCOMPARE(recorder.lastError(), 0);
    // The interface went with the link, and the gateway heard the farewell.
    QVERIFY(QTest::qWaitFor([&] { return ::if_nametoindex(name.c_str()) == 0; }, Generous));
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    QVERIFY(QTest::qWaitFor([&] { return gateway.status().calls == 0; }, Generous));
}

// Pings the gateway through the dial's interface; the gateway answers each one itself.
void TestDialEngine::pingThroughTheInterface(const DialEngine& engine, const LineGateway& gateway,
                                             int pings) {
    const QString name = QString::fromStdString(engine.status().projection.interfaceName);
    const std::uint64_t before = gateway.status().echoReplies;
    QProcess fping;
    fping.start("fping", {"-I", name, "-c", QString::number(pings), "-p", "100", "-t", "3000",
                          dotted(gatewayAddress)});
    QVERIFY(fping.waitForFinished(Generous));
    QVERIFY2(fping.exitCode() == 0, fping.readAllStandardError().constData());
    QVERIFY(QTest::qWaitFor(
        [&] { return gateway.status().echoReplies >= before + std::uint64_t(pings); }, Generous));
}

void TestDialEngine::dialPingAndHangUp_data() {
    QTest::addColumn<QString>("required");
    QTest::newRow("PAP") << "pap";
    QTest::newRow("CHAP-MD5") << "md5";
    QTest::newRow("MS-CHAPv2") << "ms";
}

void TestDialEngine::dialPingAndHangUp() {
    QFETCH(QString, required);
    const auto gateway = startGateway(required);
    QVERIFY(gateway);
    DialEngine engine;
    Recorder recorder;
    connect(engine, recorder, gateway->port());
    if (QTest::currentTestFailed())
        return;

    const DialStatus status = engine.status();
    QCOMPARE(status.progress, DialProgress::Connected);
    QCOMPARE(dotted(status.projection.localAddress), dotted(firstCaller));
    QCOMPARE(dotted(status.projection.peerAddress), dotted(gatewayAddress));
    QCOMPARE(dotted(status.projection.primaryDns), dotted(primaryDns));
    QCOMPARE(dotted(status.projection.secondaryDns), dotted(secondaryDns));
    QCOMPARE(status.projection.mtu, std::uint16_t(1400));
    const QString name = QString::fromStdString(status.projection.interfaceName);
    QVERIFY(::if_nametoindex(qPrintable(name)) != 0);
    const QString address = vantor::test::runIp({"-4", "-o", "addr", "show", "dev", name});
    QVERIFY2(address.contains(dotted(firstCaller) + " peer " + dotted(gatewayAddress)),
             qPrintable(address));
    QVERIFY2(vantor::test::runIp({"-o", "link", "show", "dev", name}).contains("mtu 1400"),
             "the MTU is the negotiated MRU");

    constexpr int pings = 3;
    pingThroughTheInterface(engine, *gateway, pings);
    if (QTest::currentTestFailed())
        return;
    // fping's requests are 84 bytes each; the replies the same.
    constexpr std::uint64_t bytes = pings * 84;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const LinkStatistics s = engine.status().statistics;
            return s.bytesSent >= bytes && s.bytesReceived >= bytes;
        },
        Generous));
    const LinkStatistics statistics = engine.status().statistics;
    QVERIFY(statistics.packetsSent >= pings);
    QVERIFY(statistics.packetsReceived >= pings);
    QVERIFY(statistics.packetsReceived <= gateway->status().echoReplies);

    hangUp(engine, recorder, *gateway);
    QCOMPARE(recorder.names(), connectedSequence + QStringList{"disconnected"});
}

void TestDialEngine::failedDialsEndWithTheirError_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("error");
    QTest::newRow("wrong password") << "gateway" << dial_error::AuthenticationRefused;
    QTest::newRow("a socket that never answers") << "silent" << dial_error::NoTunnelAnswer;
    QTest::newRow("nothing listening") << "closed" << dial_error::NoTunnelAnswer;
    QTest::newRow("a name that does not resolve") << "unknown" << dial_error::ServerNotResolved;
}

void TestDialEngine::failedDialsEndWithTheirError() {
    QFETCH(QString, server);
    QFETCH(int, error);
    const auto gateway = startGateway("ms");
    QVERIFY(gateway);
    auto silent = UdpSocket::bindTo(*resolveUdp("127.0.0.1", 0));
    QVERIFY(silent);
    DialRequest r = request(gateway->port(), "wrong");
    if (server == "silent") {
        r.port = silent->localPort();
    } else if (server == "closed") {
        r.port = silent->localPort();
        silent.reset();
    } else if (server == "unknown") {
        r.server = "no-such-host.invalid";
    }
    DialEngine engine;
    Recorder recorder;
    QVERIFY(engine.dial(std::move(r), recorder.notification()));
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.names().last(), QStringLiteral("failed"));
    QCOMPARE(recorder.lastError(), error);
    QCOMPARE(engine.status().error, error);
    QVERIFY(!recorder.saw(DialProgress::Connected));
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    QVERIFY(!engine.status().active);
}

void TestDialEngine::twoDialsOneAfterTheOther() {
    const auto gateway = startGateway("ms");
    QVERIFY(gateway);
    DialEngine engine;
    // Every dial of the engine carries packets both ways: one that ended leaves nothing behind
    // in the engine's loop that the next one's descriptors could collide with.
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        Recorder recorder;
        connect(engine, recorder, gateway->port());
        if (QTest::currentTestFailed())
            return;
        pingThroughTheInterface(engine, *gateway, 2);
        if (QTest::currentTestFailed())
            return;
        // A second dial while one is active is refused, not queued.
        QVERIFY(!engine.dial(request(gateway->port()), recorder.notification()));
        hangUp(engine, recorder, *gateway);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(gateway->status().linksOpened, rounds);
}

void TestDialEngine::hangUpDuringTheDial_data() {
    QTest::addColumn<DialProgress>("at");
    QTest::newRow("at once") << DialProgress::Idle;
    QTest::newRow("connecting") << DialProgress::Connecting;
    QTest::newRow("carrier up") << DialProgress::CarrierUp;
    QTest::newRow("authenticating") << DialProgress::Authenticating;
    QTest::newRow("authenticated") << DialProgress::Authenticated;
}

void TestDialEngine::hangUpDuringTheDial() {
    QFETCH(DialProgress, at);
    const auto gateway = startGateway("ms");
    QVERIFY(gateway);
    DialEngine engine;
    Recorder recorder;
    recorder.engine = &engine;
    recorder.hangUpAt = at;
    QVERIFY(engine.dial(request(gateway->port()), recorder.notification()));
    if (at == DialProgress::Idle)
        engine.hangUp();
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.names().last(), QStringLiteral("disconnected"));
    QCOMPARE(recorder.lastError(), 0);
    // On loopback the link may come up before the hang-up is read; either way the states
    // come in order and the dial ends as a plain disconnection.
    QStringList before = recorder.names();
    before.removeLast();
    QCOMPARE(before, connectedSequence.first(before.size()));
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    // Nothing is left half open on the gateway, whatever stage the hang-up caught.
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 0; }, Generous));
}

// A server that never answers the tunnel setup does not hold the hang-up for the whole
// retransmission schedule (here about 30 s): the farewell limit bounds it, and the engine takes
// the next dial.
void TestDialEngine::hangUpOfAnUnansweredDialIsBoundedByTheFarewellLimit() {
    auto silent = UdpSocket::bindTo(*resolveUdp("127.0.0.1", 0));
    QVERIFY(silent);
    DialRequest r = request(silent->localPort());
    r.tunnel.channel = ControlChannelLimits{}; // the real schedule: 1 s doubling to 8 s, 5 repeats
    r.farewellLimit = 200ms;
    DialEngine engine;
    Recorder recorder;
    QVERIFY(engine.dial(std::move(r), recorder.notification()));
    QVERIFY(recorder.waitFor(DialProgress::Connecting));
    QTest::qWait(300); // the tunnel request is out and unanswered
    engine.hangUp();
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.names().last(), QStringLiteral("disconnected"));
    QCOMPARE(recorder.lastError(), 0);
    QVERIFY(engine.waitUntilIdle(std::chrono::seconds(10)));
    Recorder next;
    QVERIFY(engine.dial(request(silent->localPort()), next.notification()));
    engine.hangUp();
    QVERIFY(next.waitForEnd());
    QVERIFY(engine.waitUntilIdle(std::chrono::seconds(10)));
}

void TestDialEngine::gatewayDroppingTheLinkIsADisconnection() {
    const auto gateway = startGateway("ms");
    QVERIFY(gateway);
    DialEngine engine;
    Recorder recorder;
    connect(engine, recorder, gateway->port());
    if (QTest::currentTestFailed())
        return;
    const std::string name = engine.status().projection.interfaceName;
    gateway->dropAll();
    QVERIFY(recorder.waitFor(DialProgress::Disconnected));
    QCOMPARE(recorder.lastError(), 0);
    QVERIFY(QTest::qWaitFor([&] { return ::if_nametoindex(name.c_str()) == 0; }, Generous));
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 0; }, Generous));
}

void TestDialEngine::gatewayFaults_data() {
    QTest::addColumn<QString>("required");
    QTest::addColumn<QString>("accepted"); // by the caller
    QTest::addColumn<GatewayFaults>("faults");
    QTest::addColumn<int>("error"); // 0: the dial connects despite the fault
    GatewayFaults refuse;
    refuse.refuseAuth = true;
    QTest::newRow("refused, PAP") << "pap"
                                  << "pap md5 ms" << refuse << dial_error::AuthenticationRefused;
    QTest::newRow("refused, CHAP-MD5")
        << "md5"
        << "pap md5 ms" << refuse << dial_error::AuthenticationRefused;
    QTest::newRow("refused, MS-CHAPv2")
        << "ms"
        << "pap md5 ms" << refuse << dial_error::AuthenticationRefused;
    GatewayFaults noAddress;
    noAddress.refuseIpcp = true;
    QTest::newRow("no address") << "ms"
                                << "pap md5 ms" << noAddress << dial_error::IpcpFailed;
    GatewayFaults silent;
    silent.silent = true;
    QTest::newRow("silent") << "ms"
                            << "pap md5 ms" << silent << dial_error::NoTunnelAnswer;
    GatewayFaults onlyPap;
    onlyPap.onlyAuth = AuthProtocol::Pap;
    QTest::newRow("only PAP, to a caller without it")
        << "pap md5 ms"
        << "md5 ms" << onlyPap << dial_error::NoCommonAuthProtocol;
    QTest::newRow("only PAP, to a caller with it") << "ms"
                                                   << "pap md5 ms" << onlyPap << 0;
    GatewayFaults slow;
    slow.delay = 300ms;
    QTest::newRow("slow") << "ms"
                          << "pap md5 ms" << slow << 0;
}

void TestDialEngine::gatewayFaults() {
    QFETCH(QString, required);
    QFETCH(QString, accepted);
    QFETCH(GatewayFaults, faults);
    QFETCH(int, error);
    const auto gateway = startGateway(required);
    QVERIFY(gateway);
    gateway->setFaults(faults);
    QVERIFY(gateway->faults() == faults);
    DialEngine engine;
    Recorder recorder;
    DialRequest r = request(gateway->port());
    r.ppp.lcp.acceptedAuth = authSet(accepted);
    QVERIFY(engine.dial(std::move(r), recorder.notification()));
    if (error != 0) {
        QVERIFY(recorder.waitForEnd());
        QCOMPARE(recorder.names().last(), QStringLiteral("failed"));
        QCOMPARE(recorder.lastError(), error);
        QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    } else {
        QVERIFY(recorder.waitFor(DialProgress::Connected) || recorder.saw(DialProgress::Failed));
        QCOMPARE(recorder.names(), connectedSequence);
        hangUp(engine, recorder, *gateway);
        if (QTest::currentTestFailed())
            return;
    }
    // Once the faults are gone the same gateway connects the same caller.
    gateway->setFaults({});
    Recorder again;
    DialRequest second = request(gateway->port());
    second.ppp.lcp.acceptedAuth = authSet(accepted);
    QVERIFY(engine.dial(std::move(second), again.notification()));
    QVERIFY(again.waitFor(DialProgress::Connected) || again.saw(DialProgress::Failed));
    QCOMPARE(again.names(), connectedSequence);
    hangUp(engine, again, *gateway);
}

void TestDialEngine::repeatedTunnelRequestReachesTheSameTunnel() {
    const auto gateway = startGateway("ms");
    QVERIFY(gateway);
    auto caller = UdpSocket::connectTo(*resolveUdp("127.0.0.1", gateway->port()));
    QVERIFY(caller);
    TunnelSetup setup;
    setup.hostName = "test";
    setup.assignedTunnelId = 0x4242;
    const Bytes sccrq = encodeL2tpControl(0, 0, 0, 0, encodeAvpMessage(makeSccrq(setup)));
    // The same SCCRQ twice, as a caller whose first reply got lost sends it, then the first
    // message of another tunnel of the same caller. The gateway reads them in order, so once
    // the third is answered the first two have been dealt with.
    QVERIFY(caller->send(sccrq));
    QVERIFY(caller->send(sccrq));
    setup.assignedTunnelId = 0x4343;
    QVERIFY(caller->send(encodeL2tpControl(0, 0, 0, 0, encodeAvpMessage(makeSccrq(setup)))));
    std::map<std::uint16_t, std::set<std::uint16_t>> assignedTo; // caller's id -> gateway's ids
    const bool answered = QTest::qWaitFor(
        [&] {
            while (const auto datagram = caller->receive()) {
                const auto packet = decodeL2tp(*datagram);
                if (!packet || !packet->header.control || packet->payload.empty())
                    continue;
                const auto message = decodeAvpMessage(packet->payload);
                if (message && message->messageType() == l2tp::Sccrp)
                    assignedTo[packet->header.tunnelId].insert(
                        message->u16(l2tp::avp::AssignedTunnelId).value_or(0));
            }
            return assignedTo.contains(0x4343);
        },
        Generous);
    QVERIFY(answered);
    QCOMPARE(assignedTo[0x4242].size(), std::size_t(1));
    QCOMPARE(assignedTo[0x4343].size(), std::size_t(1));
    QVERIFY(*assignedTo[0x4242].begin() != *assignedTo[0x4343].begin());
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 2; }, Generous));
    QCOMPARE(gateway->status().calls, 2);
}

// An SCCRQ flood from one address that never follows up: it gets only a few half-open
// tunnels, so a caller from another address still finds a free address in the pool; once the
// flood's tunnels time out (StopCCN), that address gets a tunnel again.
void TestDialEngine::tunnelRequestFloodFromOneAddressIsCapped() {
    constexpr int cap = 3; // the pool holds 4: one is left for the genuine caller
    const auto gateway = startGateway("ms", "127.0.0.1", [](GatewayConfig& config) {
        config.halfOpenPerSource = cap;
        config.tunnelSetupLimit = 2s;
    });
    QVERIFY(gateway);
    const UdpAddress gatewayAt = *resolveUdp("127.0.0.1", gateway->port());
    auto flooder = UdpSocket::bindTo(*resolveUdp("127.0.0.2", 0));
    QVERIFY(flooder);
    const auto sccrq = [](std::uint16_t tunnelId) {
        TunnelSetup setup;
        setup.hostName = "flood";
        setup.assignedTunnelId = tunnelId;
        return encodeL2tpControl(0, 0, 0, 0, encodeAvpMessage(makeSccrq(setup)));
    };
    // What reached the flooder: the caller's tunnel ids answered with SCCRP, and the gateway's
    // tunnels that were stopped.
    std::set<std::uint16_t> answered;
    std::set<std::uint16_t> stopped;
    const auto drain = [&] {
        while (const auto datagram = flooder->receive()) {
            const auto packet = decodeL2tp(*datagram);
            if (!packet || !packet->header.control || packet->payload.empty())
                continue;
            const auto message = decodeAvpMessage(packet->payload);
            if (message && message->messageType() == l2tp::Sccrp)
                answered.insert(packet->header.tunnelId);
            if (message && message->messageType() == l2tp::StopCcn)
                stopped.insert(message->u16(l2tp::avp::AssignedTunnelId).value_or(0));
        }
    };

    constexpr int flood = 12;
    for (std::uint16_t id = 1; id <= flood; ++id)
        QVERIFY(flooder->sendTo(gatewayAt, sccrq(id)));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().refusedHalfOpen == flood - cap; },
                            Generous));
    QCOMPARE(gateway->status().calls, cap);
    drain();
    QCOMPARE(answered, (std::set<std::uint16_t>{1, 2, 3}));

    // A genuine caller from 127.0.0.1 connects beside the flood.
    DialEngine engine;
    Recorder recorder;
    connect(engine, recorder, gateway->port());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(gateway->status().refusedNoAddress, 0);

    // The flood's tunnels are stopped and go; the connected caller stays.
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 1; }, Generous));
    drain();
    QCOMPARE(int(stopped.size()), cap);
    QCOMPARE(gateway->status().connected, 1);
    QVERIFY(!recorder.saw(DialProgress::Disconnected));

    // The flooding address gets a tunnel again.
    answered.clear();
    QVERIFY(flooder->sendTo(gatewayAt, sccrq(flood + 1)));
    QVERIFY(QTest::qWaitFor(
        [&] {
            drain();
            return answered.contains(flood + 1);
        },
        Generous));
    QCOMPARE(gateway->status().refusedHalfOpen, flood - cap);

    hangUp(engine, recorder, *gateway);
}

// The gateway behind a router: its own namespace, reached through a veth pair and a gateway
// address, so the dialer must keep a host route to it when everything else goes through the
// tunnel.
void TestDialEngine::defaultRouteThroughTheTunnel() {
    vantor::test::PeerNamespace peer(QStringLiteral("gw"));
    const QString error =
        peer.open(QStringLiteral("198.18.1.1/24"), QStringLiteral("198.18.1.2/24"),
                  {{"-n", peer.name(), "addr", "add", "198.18.2.2/32", "dev", "lo"},
                   {"route", "add", "198.18.2.0/24", "via", "198.18.1.2"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString near = peer.nearLink();

    // The gateway's thread is started from a thread that joined the other namespace, and
    // inherits it.
    std::unique_ptr<LineGateway> gateway;
    QVERIFY(peer.run([&] { gateway = startGateway("ms", "198.18.2.2"); }));
    QVERIFY(gateway);

    DialEngine engine;
    Recorder recorder;
    DialRequest r = request(gateway->port());
    r.server = "198.18.2.2";
    r.defaultRoute = true;
    QVERIFY(engine.dial(std::move(r), recorder.notification()));
    QVERIFY(recorder.waitFor(DialProgress::Connected));
    const QString name = QString::fromStdString(engine.status().projection.interfaceName);
    const auto routes = [] {
        QStringList out;
        for (const QJsonValue& route : vantor::test::ipJson({"-4", "route", "show"}))
            out << route["dst"].toString() + " " + route["gateway"].toString() + " " +
                       route["dev"].toString();
        return out;
    };
    const QStringList up = routes();
    QVERIFY2(up.contains("198.18.2.2 198.18.1.2 " + near), qPrintable(up.join(", ")));
    QVERIFY2(up.contains("0.0.0.0/1  " + name), qPrintable(up.join(", ")));
    QVERIFY2(up.contains("128.0.0.0/1  " + name), qPrintable(up.join(", ")));

    // Anything now goes through the tunnel, the gateway's tunnel address among it.
    QProcess fping;
    fping.start("fping", {"-c", "2", "-p", "100", "-t", "3000", dotted(gatewayAddress)});
    QVERIFY(fping.waitForFinished(Generous));
    QVERIFY2(fping.exitCode() == 0, fping.readAllStandardError().constData());

    engine.hangUp();
    QVERIFY(recorder.waitFor(DialProgress::Disconnected));
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    const QStringList down = routes();
    QVERIFY2(!down.contains("198.18.2.2 198.18.1.2 " + near), qPrintable(down.join(", ")));
    QVERIFY2(down.filter("/1 ").isEmpty(), qPrintable(down.join(", ")));
    QVERIFY2(down.contains("198.18.2.0/24 198.18.1.2 " + near), "a route of the machine's stays");
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 0; }, Generous));
}

// A change of line whose old server has gone silent: the next dial does not wait for the old
// link's goodbyes, which go on in the background until the server hears them.
void TestDialEngine::changeOfLineToASilentOldServer() {
    OldLine old;
    QVERIFY(old.gateway);
    const auto next = startGateway("ms");
    QVERIFY(next);
    DialEngine engine;
    Recorder first;
    DialRequest oldRequest = request(old.relay->port());
    // Far more retransmissions and farewell time than the test takes: the goodbyes outlast it.
    oldRequest.tunnel.channel.maxRetransmissions = 1000;
    oldRequest.farewellLimit = std::chrono::minutes(5);
    QVERIFY(engine.dial(std::move(oldRequest), first.notification()));
    QVERIFY(first.waitFor(DialProgress::Connected));
    const std::string oldName = engine.status().projection.interfaceName;
    old.silent = true;
    engine.hangUp();
    QVERIFY(first.waitFor(DialProgress::Disconnected));
    QVERIFY(engine.waitUntilFree(std::chrono::milliseconds(Generous)));
    // The old link's last packets are out and its interface is gone; its StopCCN waits for an
    // answer that does not come.
    QCOMPARE(::if_nametoindex(oldName.c_str()), 0u);
    QVERIFY(QTest::qWaitFor([&] { return old.stopCcns >= 1; }, Generous));
    QCOMPARE(engine.status().farewells, 1);
    Recorder second;
    connect(engine, second, next->port());
    if (QTest::currentTestFailed())
        return;
    // The new link came up while the old farewell was still under way, unheard by its server.
    QCOMPARE(engine.status().farewells, 1);
    QCOMPARE(old.gateway->status().calls, 1);
    QCOMPARE(first.names().last(), QStringLiteral("disconnected"));
    pingThroughTheInterface(engine, *next, 2);
    if (QTest::currentTestFailed())
        return;
    // The path comes back: a retransmitted StopCCN reaches the old server, which lets go.
    old.silent = false;
    QVERIFY(QTest::qWaitFor([&] { return engine.status().farewells == 0; }, Generous));
    QVERIFY(QTest::qWaitFor([&] { return old.gateway->status().calls == 0; }, Generous));
    QCOMPARE(engine.status().progress, DialProgress::Connected);
    hangUp(engine, second, *next);
}

// A change of line to a server that answers: the old server sees a proper teardown (StopCCN,
// acknowledged) and holds no call, while the next dial connects. The next dial starts as soon
// as the engine takes it, as the dial-up port starts it: the old interface may still be on its
// way out then, and is gone afterwards all the same.
void TestDialEngine::changeOfLineTearsTheOldCallDown() {
    OldLine old;
    QVERIFY(old.gateway);
    const auto next = startGateway("ms");
    QVERIFY(next);
    DialEngine engine;
    Recorder first;
    connect(engine, first, old.relay->port());
    if (QTest::currentTestFailed())
        return;
    // By its index: the next interface may take the old one's name once that is free.
    const unsigned oldIndex = ::if_nametoindex(engine.status().projection.interfaceName.c_str());
    QVERIFY(oldIndex != 0);
    engine.hangUp();
    QVERIFY(engine.waitUntilDialable(std::chrono::milliseconds(Generous)));
    QCOMPARE(first.names().last(), QStringLiteral("disconnected"));
    Recorder second;
    connect(engine, second, next->port());
    if (QTest::currentTestFailed())
        return;
    char name[IF_NAMESIZE];
    QVERIFY(QTest::qWaitFor([&] { return ::if_indextoname(oldIndex, name) == nullptr; }, Generous));
    QVERIFY(QTest::qWaitFor([&] { return engine.status().farewells == 0; }, Generous));
    QVERIFY(QTest::qWaitFor([&] { return old.gateway->status().calls == 0; }, Generous));
    QCOMPARE(old.stopCcns.load(), 1); // acknowledged the first time, never sent again
    QCOMPARE(next->status().calls, 1);
    pingThroughTheInterface(engine, *next, 2);
    if (QTest::currentTestFailed())
        return;
    hangUp(engine, second, *next);
}

QTEST_GUILESS_MAIN(TestDialEngine)
#include "tst_dial_engine.moc"
