// The line gateway against hostile peers on real sockets: SCCRQs from forged source addresses,
// calls that never authenticate, slow password checks and password guessing. Each runs in a
// network namespace of the test's own (root only), where a local route makes a whole /16
// bindable, so every forged source is a socket of the test that sees what the gateway sends it.

#include "support/own_netns.h"
#include "tunnel/base/dial_error.h"
#include "tunnel/dial_engine.h"
#include "tunnel/l2tp/l2tp_header.h"
#include "tunnel/l2tp/l2tp_messages.h"
#include "tunnel/l2tp/l2tp_tunnel.h"
#include "tunnel/test_gateway.h"

#include <QTest>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

using namespace vantor::tunnel;
using namespace std::chrono_literals;
using tunneltest::ip;

Q_DECLARE_METATYPE(vantor::tunnel::DialMode)

namespace {

constexpr int Generous = 20000; // ms
constexpr int ForgedSources = 200;

std::string dotted(Ipv4 address) {
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.' +
           std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

// The n-th address of 10.200.0.0/16, never .0 or .255 of a /24.
Ipv4 forgedAddress(int n) {
    return ip(10, 200, 1 + n / 250, 1 + n % 250);
}

// A user whose password only a slow check knows (PAP only), beside the test's usual one.
const std::string SlowUser = "slowhash";

GatewayConfig slowCheckConfig(int net, Duration checkTime) {
    GatewayConfig config = tunneltest::gatewayConfig(net);
    config.requiredAuth = {true, false, true};
    const auto plain = config.lookup;
    config.lookup = [plain, checkTime](std::string_view name) -> std::optional<StoredCredential> {
        if (name != SlowUser)
            return plain(name);
        StoredCredential stored;
        stored.checkPassword = [checkTime](std::string_view password) {
            std::this_thread::sleep_for(checkTime);
            return password == "pw1234";
        };
        return stored;
    };
    return config;
}

Bytes sccrq(std::uint16_t tunnelId, const std::string& hostName = "flood") {
    TunnelSetup setup;
    setup.hostName = hostName;
    setup.assignedTunnelId = tunnelId;
    return encodeL2tpControl(0, 0, 0, 0, encodeAvpMessage(makeSccrq(setup)));
}

// What the engine told, as its notification must: quickly, without calling back. The state is
// shared with the notification, so an engine that outlives this object harms nothing.
class Outcome {
public:
    DialEngine::Notification notification() {
        return [state = state_](DialProgress progress, int error) {
            if (progress == DialProgress::Connected) {
                state->outcome = 1;
            } else if (progress == DialProgress::Failed || progress == DialProgress::Disconnected) {
                state->error = error;
                state->outcome = -1;
            }
        };
    }
    bool waitForEnd(int ms = Generous) const {
        return QTest::qWaitFor([&] { return state_->outcome != 0; }, ms);
    }
    bool connected() const { return state_->outcome == 1; }
    int error() const { return state_->error; }

private:
    struct State {
        std::atomic<int> outcome{0};
        std::atomic<int> error{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

DialRequest dialRequest(std::uint16_t port, const std::string& password = "pw1234",
                        AuthSet accepted = {false, false, true}) {
    DialRequest request;
    request.server = "127.0.0.1";
    request.port = port;
    request.ppp.lcp.acceptedAuth = accepted;
    request.ppp.credentials = Credentials("dialtest", password);
    return request;
}

// SCCRQs from many forged addresses at a steady rate on a thread of its own, each from the
// socket bound to its address, counting the bytes both ways.
class Flood {
public:
    Flood(const UdpAddress& gateway, int sources) : gateway_(gateway) {
        for (int i = 0; i < sources; ++i) {
            auto socket = UdpSocket::bindTo(*resolveUdp(dotted(forgedAddress(i)), 1701));
            if (!socket)
                return;
            sockets_.push_back(std::move(*socket));
        }
    }
    ~Flood() { stop(); }
    bool ready() const { return !sockets_.empty(); }

    void start(int perSecond, Duration limit) {
        thread_ = std::thread([this, perSecond, limit] { run(perSecond, limit); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool running() const { return running_; }
    // Reads what the gateway sent meanwhile (only once the thread has stopped).
    void drain() {
        for (UdpSocket& socket : sockets_)
            while (const auto datagram = socket.receive())
                received_ += datagram->size();
    }
    std::uint64_t sent() const { return sent_; }
    std::uint64_t received() const { return received_; }
    std::uint64_t requests() const { return requests_; }

private:
    void run(int perSecond, Duration limit) {
        running_ = true;
        std::mt19937 random(7);
        const auto begin = Clock::now();
        constexpr auto Step = 5ms;
        const int perStep = std::max(1, perSecond / 200);
        std::size_t next = 0;
        while (!stop_ && Clock::now() - begin < limit) {
            for (int i = 0; i < perStep; ++i) {
                const Bytes request = sccrq(static_cast<std::uint16_t>(1 + random() % 65535));
                if (sockets_[next].sendTo(gateway_, request)) {
                    sent_ += request.size();
                    ++requests_;
                }
                next = (next + 1) % sockets_.size();
            }
            drain();
            std::this_thread::sleep_for(Step);
        }
        running_ = false;
    }

    UdpAddress gateway_;
    std::vector<UdpSocket> sockets_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> requests_{0};
};

// An L2TP caller that sets up its tunnel and call and then says nothing more: no PPP at all.
class SilentCaller {
public:
    SilentCaller(const std::string& from, std::uint16_t port) {
        if (auto socket = UdpSocket::bindTo(*resolveUdp(from, 0)))
            socket_ = std::move(*socket);
        gateway_ = *resolveUdp("127.0.0.1", port);
        L2tpTunnelConfig config;
        config.hostName = "silent";
        tunnel_ = std::make_unique<L2tpTunnel>(
            config, [this](const Bytes& datagram) { socket_.sendTo(gateway_, datagram); });
    }
    // Runs the tunnel until `done` holds or the time is up.
    bool runUntil(const std::function<bool()>& done, int ms = Generous) {
        const auto limit = Clock::now() + std::chrono::milliseconds(ms);
        if (tunnel_->state() == TunnelState::Idle)
            tunnel_->start(Clock::now());
        while (Clock::now() < limit) {
            while (const auto datagram = socket_.receive())
                tunnel_->receive(Clock::now(), *datagram);
            tunnel_->tick(Clock::now());
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    const L2tpTunnel& tunnel() const { return *tunnel_; }

private:
    UdpSocket socket_;
    UdpAddress gateway_;
    std::unique_ptr<L2tpTunnel> tunnel_;
};

} // namespace

class TestGatewayFloods : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void forgedTunnelRequestsLeaveRoomForARealCaller_data();
    void forgedTunnelRequestsLeaveRoomForARealCaller();
    void callsThatNeverAuthenticateStayHalfOpen();
    void slowPasswordChecksDoNotStallOtherCallers_data();
    void slowPasswordChecksDoNotStallOtherCallers();
    void aFullCheckQueueRefusesAtOnce();
    void failedAuthenticationsAreThrottledPerSource_data();
    void failedAuthenticationsAreThrottledPerSource();
};

void TestGatewayFloods::initTestCase() {
    QString skip = vantor::test::enterDialNamespace();
    if (skip.isEmpty())
        skip = vantor::test::runIpSteps({{"route", "add", "local", "10.200.0.0/16", "dev", "lo"}});
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void TestGatewayFloods::forgedTunnelRequestsLeaveRoomForARealCaller_data() {
    QTest::addColumn<int>("perSecond");
    QTest::addColumn<int>("cap");
    // Fast: the cap is reached at once and new SCCRQs push out the oldest unproven tunnels.
    QTest::newRow("2000 a second") << 2000 << 64;
    // Slow: the tunnels live long enough for SCCRP to be due again, and for the setup limit.
    QTest::newRow("100 a second") << 100 << 256;
}

// 200 forged sources send SCCRQs. The gateway answers none of them with more than three times
// what it got from it, keeps its half-open tunnels within the cap, and a real caller connects
// while the flood goes on.
void TestGatewayFloods::forgedTunnelRequestsLeaveRoomForARealCaller() {
    QFETCH(int, perSecond);
    QFETCH(int, cap);
    GatewayConfig config = tunneltest::gatewayConfig(78);
    config.halfOpenLimit = cap;
    config.tunnelSetupLimit = 2s;
    const auto gateway = tunneltest::startGateway(std::move(config));
    QVERIFY(gateway);
    Flood flood(*resolveUdp("127.0.0.1", gateway->port()), ForgedSources);
    QVERIFY2(flood.ready(), "cannot bind the forged sources");
    flood.start(perSecond, 8s);
    int halfOpenSeen = 0;
    const auto sample = [&] {
        halfOpenSeen = std::max(halfOpenSeen, gateway->status().halfOpen);
        return false;
    };
    const auto watch = [&](int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            sample();
            QTest::qWait(20);
        }
    };
    watch(1000);

    DialEngine engine;
    Outcome outcome;
    QVERIFY(engine.dial(dialRequest(gateway->port()), outcome.notification()));
    QVERIFY(QTest::qWaitFor([&] { return sample() || outcome.connected() || !flood.running(); },
                            Generous));
    QVERIFY2(outcome.connected(), "the real caller did not connect during the flood");
    QVERIFY(flood.running());
    watch(1000);
    flood.stop();
    // Whatever the gateway still had to send to them (retransmissions, StopCCN) has gone.
    watch(3000);
    flood.drain();
    qInfo("forged SCCRQs %llu (%llu bytes), sent back %llu bytes, half-open at most %d",
          static_cast<unsigned long long>(flood.requests()),
          static_cast<unsigned long long>(flood.sent()),
          static_cast<unsigned long long>(flood.received()), halfOpenSeen);
    QVERIFY(flood.requests() > std::uint64_t(perSecond));
    QVERIFY2(flood.received() < 3 * flood.sent(), "the gateway amplified the flood");
    QVERIFY(halfOpenSeen <= cap);
    QVERIFY(gateway->status().halfOpenPeak <= cap);
    // Room was made, or answers were held back: the flood was in the gateway's way.
    QVERIFY(gateway->status().evictedUnproven > 0 || gateway->status().heldBack > 0);

    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
}

// A caller that sets up its tunnel and call but never speaks PPP holds no address and counts as
// half-open: the one address of the pool still goes to a real caller, the silent tunnels count
// against their source's cap, and they are stopped at the setup limit.
void TestGatewayFloods::callsThatNeverAuthenticateStayHalfOpen() {
    GatewayConfig config = tunneltest::gatewayConfig(79);
    config.poolSize = 1;
    config.halfOpenPerSource = 2;
    config.tunnelSetupLimit = 3s;
    const auto gateway = tunneltest::startGateway(std::move(config));
    QVERIFY(gateway);
    std::vector<std::unique_ptr<SilentCaller>> silent;
    for (int i = 0; i < 3; ++i)
        silent.push_back(std::make_unique<SilentCaller>("127.0.0.2", gateway->port()));
    for (int i = 0; i < 2; ++i)
        QVERIFY(silent[i]->runUntil([&] { return silent[i]->tunnel().isUp(); }));
    // The third from the same address is over its cap: its SCCRQ goes unanswered.
    QVERIFY(!silent[2]->runUntil([&] { return silent[2]->tunnel().isUp(); }, 1500));
    QVERIFY(gateway->status().refusedHalfOpen >= 1);
    QCOMPARE(gateway->status().halfOpen, 2);

    DialEngine engine;
    Outcome outcome;
    QVERIFY(engine.dial(dialRequest(gateway->port()), outcome.notification()));
    QVERIFY(outcome.waitForEnd());
    QVERIFY2(outcome.connected(), qPrintable(QString::number(outcome.error())));
    QCOMPARE(gateway->status().refusedNoAddress, 0);

    // The silent calls are ended by the gateway; the connected caller stays.
    for (int i = 0; i < 2; ++i)
        QVERIFY(silent[i]->runUntil([&] { return silent[i]->tunnel().isClosed(); }));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 1; }, Generous));
    QCOMPARE(gateway->status().connected, 1);
    QCOMPARE(gateway->status().halfOpen, 0);
    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
}

void TestGatewayFloods::slowPasswordChecksDoNotStallOtherCallers_data() {
    QTest::addColumn<DialMode>("mode"); // the slow caller's; the quick one dials L2TP
    QTest::newRow("L2TP") << DialMode::L2tp;
    QTest::newRow("PPTP") << DialMode::Pptp;
}

// A password that only a slow hash can check is checked off the gateway's thread: another
// caller connects meanwhile, and the slow caller after. PPTP links take the same path.
void TestGatewayFloods::slowPasswordChecksDoNotStallOtherCallers() {
    QFETCH(DialMode, mode);
    GatewayConfig config = slowCheckConfig(80, 3s);
    config.pptp.enabled = mode == DialMode::Pptp;
    config.pptp.port = 0;
    const auto gateway = tunneltest::startGateway(std::move(config));
    QVERIFY(gateway);
    QVERIFY2(gateway->pptpProblem().empty(), gateway->pptpProblem().c_str());
    DialEngine slowEngine;
    Outcome slow;
    DialRequest slowRequest = dialRequest(gateway->port(), "pw1234", {true, false, false});
    slowRequest.ppp.credentials = Credentials(SlowUser, "pw1234");
    slowRequest.mode = mode;
    slowRequest.pptpPort = gateway->pptpPort();
    QVERIFY(slowEngine.dial(std::move(slowRequest), slow.notification()));
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().calls == 1; }, Generous));
    QTest::qWait(300); // the slow check has begun

    DialEngine quickEngine;
    Outcome quick;
    QVERIFY(quickEngine.dial(dialRequest(gateway->port()), quick.notification()));
    QVERIFY(quick.waitForEnd());
    QVERIFY(quick.connected());
    QVERIFY2(!slow.connected(), "the slow check held up the other caller");
    QVERIFY(slow.waitForEnd());
    QVERIFY(slow.connected());
    slowEngine.hangUp();
    quickEngine.hangUp();
    QVERIFY(slowEngine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    QVERIFY(quickEngine.waitUntilIdle(std::chrono::milliseconds(Generous)));
}

// With one checking thread and room for one waiting check, a third slow check at once is
// refused at once rather than queued.
void TestGatewayFloods::aFullCheckQueueRefusesAtOnce() {
    GatewayConfig config = slowCheckConfig(81, 2s);
    config.checkThreads = 1;
    config.checkQueue = 1;
    const auto gateway = tunneltest::startGateway(std::move(config));
    QVERIFY(gateway);
    std::vector<std::unique_ptr<Outcome>> outcomes;
    std::vector<std::unique_ptr<DialEngine>> engines;
    for (int i = 0; i < 3; ++i) {
        engines.push_back(std::make_unique<DialEngine>());
        outcomes.push_back(std::make_unique<Outcome>());
        DialRequest request = dialRequest(gateway->port(), "pw1234", {true, false, false});
        request.ppp.credentials = Credentials(SlowUser, "pw1234");
        QVERIFY(engines.back()->dial(std::move(request), outcomes.back()->notification()));
        QTest::qWait(300); // its check is running or waiting before the next caller comes
    }
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().checksRefused >= 1; }, Generous));
    int connected = 0;
    int refused = 0;
    for (const auto& outcome : outcomes) {
        QVERIFY(outcome->waitForEnd());
        connected += outcome->connected() ? 1 : 0;
        refused += outcome->error() == dial_error::AuthenticationRefused ? 1 : 0;
    }
    QCOMPARE(connected, 2);
    QCOMPARE(refused, 1);
    for (const auto& engine : engines) {
        engine->hangUp();
        QVERIFY(engine->waitUntilIdle(std::chrono::milliseconds(Generous)));
    }
}

void TestGatewayFloods::failedAuthenticationsAreThrottledPerSource_data() {
    QTest::addColumn<DialMode>("mode");
    QTest::newRow("L2TP") << DialMode::L2tp;
    QTest::newRow("PPTP") << DialMode::Pptp;
}

// Wrong passwords from one address: each refusal comes later than the one before, then the
// address is refused even the right password; the same account from another address (another
// namespace behind a veth pair) still gets in. PPTP callers are known by their TCP connection's
// address.
void TestGatewayFloods::failedAuthenticationsAreThrottledPerSource() {
    QFETCH(DialMode, mode);
    vantor::test::PeerNamespace peer(QStringLiteral("gwthr"));
    const QString error =
        peer.open(QStringLiteral("198.18.7.1/24"), QStringLiteral("198.18.7.2/24"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    GatewayConfig config = tunneltest::gatewayConfig(82, "198.18.7.1");
    config.authThrottle.firstDelay = 300ms;
    config.authThrottle.maxDelay = 1200ms;
    config.authThrottle.failuresBeforeLockout = 3;
    config.pptp.enabled = mode == DialMode::Pptp;
    config.pptp.port = 0;
    const auto gateway = tunneltest::startGateway(std::move(config));
    QVERIFY(gateway);
    QVERIFY2(gateway->pptpProblem().empty(), gateway->pptpProblem().c_str());
    // One dial to its end; the dial error, 0 when it connected, -1 when it did not end. From
    // the peer's namespace, the engine's thread is started there and lives there.
    const auto attempt = [&](DialEngine& engine, const std::string& password,
                             bool fromPeer = false) {
        DialRequest request = dialRequest(gateway->port(), password);
        request.server = "198.18.7.1";
        request.mode = mode;
        request.pptpPort = gateway->pptpPort();
        Outcome outcome;
        const auto began = Clock::now();
        bool started = false;
        const auto dial = [&] {
            started = engine.dial(std::move(request), outcome.notification());
        };
        if (fromPeer)
            started = peer.run(dial) && started;
        else
            dial();
        if (!started || !outcome.waitForEnd())
            return std::pair(-1, Duration::zero());
        const Duration took = Clock::now() - began;
        engine.hangUp();
        if (!engine.waitUntilIdle(std::chrono::milliseconds(Generous)))
            return std::pair(-1, took);
        return std::pair(outcome.connected() ? 0 : outcome.error(), took);
    };
    DialEngine guesser;
    std::vector<Duration> took;
    for (int i = 0; i < 3; ++i) {
        const auto [result, time] = attempt(guesser, "wrong" + std::to_string(i));
        QCOMPARE(result, dial_error::AuthenticationRefused);
        took.push_back(time);
    }
    // Held back at least 300 ms, 600 ms, 1200 ms: a floor only, never a ceiling.
    QVERIFY(took[0] >= 300ms);
    QVERIFY(took[2] >= 1200ms);
    const auto [locked, lockedTime] = attempt(guesser, "pw1234");
    QCOMPARE(locked, dial_error::AuthenticationRefused);
    QVERIFY(gateway->status().authThrottled >= 1);

    DialEngine owner;
    const int ownResult = attempt(owner, "pw1234", true).first;
    QCOMPARE(ownResult, 0);
}

QTEST_GUILESS_MAIN(TestGatewayFloods)
#include "tst_gateway_floods.moc"
