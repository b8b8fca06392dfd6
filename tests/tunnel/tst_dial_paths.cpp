// The engine on paths that misbehave: a control message lost on the way (a relay between the
// dialer and the gateway drops it once), a path that loses, reorders and duplicates datagrams,
// a path that goes dead under a connected link, and a DNS server that never answers. Real
// sockets, a real TUN interface, in a network namespace of the test's own (root only).

#include "support/lossy_relay.h"
#include "support/own_netns.h"
#include "tunnel/dial_engine.h"
#include "tunnel/l2tp/l2tp_avp.h"
#include "tunnel/l2tp/l2tp_header.h"
#include "tunnel/ppp/ppp_frame.h"
#include "tunnel/ppp/ppp_packet.h"
#include "tunnel/test_gateway.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace vantor::tunnel;
using namespace std::chrono_literals;
using tunneltest::controlMessageType;
using tunneltest::gatewayConfig;
using tunneltest::startGateway;

namespace {

constexpr int Generous = 20000; // ms

DialRequest request(const std::string& server, std::uint16_t port) {
    DialRequest r;
    r.server = server;
    r.port = port;
    r.ppp.lcp.acceptedAuth = {false, false, true};
    r.ppp.credentials = Credentials("dialtest", "pw1234");
    // Quick retransmissions so a lost message costs a fraction of a second, not seconds.
    r.tunnel.channel.initialTimeout = 200ms;
    r.tunnel.channel.maxTimeout = 400ms;
    r.farewellLimit = 1s;
    return r;
}

using vantor::test::LossyRelay;

// The LCP code of an L2TP data message carrying LCP, or nothing.
std::optional<std::uint8_t> lcpCode(ByteView datagram) {
    const auto packet = decodeL2tp(datagram);
    if (!packet || packet->header.control)
        return std::nullopt;
    const auto frame = decodePppFrame(packet->payload);
    if (!frame || frame->protocol != ppp::Lcp || frame->payload.empty())
        return std::nullopt;
    return frame->payload[0];
}

UdpAddress gatewayAt(std::uint16_t port) {
    return *resolveUdp("127.0.0.1", port);
}

// Stores what the engine tells, as a notification must.
struct Progress {
    std::mutex mutex;
    std::vector<DialProgress> seen;
    DialEngine::Notification notification() {
        return [this](DialProgress progress, int) {
            std::lock_guard lock(mutex);
            seen.push_back(progress);
        };
    }
    bool saw(DialProgress progress) {
        std::lock_guard lock(mutex);
        return std::find(seen.begin(), seen.end(), progress) != seen.end();
    }
    DialProgress last() {
        std::lock_guard lock(mutex);
        return seen.empty() ? DialProgress::Idle : seen.back();
    }
};

} // namespace

class TestDialPaths : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void lostControlMessageIsSentAgain_data();
    void lostControlMessageIsSentAgain();
    void lossyPathConnectsAndHolds_data();
    void lossyPathConnectsAndHolds();
    void keepaliveWaitsForTheLinkToOpen();
    void deadPathEndsTheLink();
    void hangUpDuringASlowNameLookup();

private:
    QString skip_;
};

void TestDialPaths::initTestCase() {
    skip_ = vantor::test::enterDialNamespace();
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
}

void TestDialPaths::lostControlMessageIsSentAgain_data() {
    QTest::addColumn<int>("dropType");
    // Each side's messages: the dialer's requests and the gateway's replies.
    QTest::newRow("SCCRQ") << int(l2tp::Sccrq);
    QTest::newRow("SCCRP") << int(l2tp::Sccrp);
    QTest::newRow("SCCCN") << int(l2tp::Scccn);
    QTest::newRow("ICRQ") << int(l2tp::Icrq);
    QTest::newRow("ICRP") << int(l2tp::Icrp);
    QTest::newRow("ICCN") << int(l2tp::Iccn);
}

void TestDialPaths::lostControlMessageIsSentAgain() {
    QFETCH(int, dropType);
    auto gateway = startGateway(gatewayConfig(78));
    QVERIFY(gateway);
    // The first message of that type, either way, is lost; the others pass.
    std::atomic<int> seen{0};
    LossyRelay relay(gatewayAt(gateway->port()), 1, {}, [&](LossyRelay::Direction, ByteView d) {
        if (controlMessageType(d) != dropType)
            return LossyRelay::Fate::Chance;
        return ++seen == 1 ? LossyRelay::Fate::Drop : LossyRelay::Fate::Pass;
    });
    DialEngine engine;
    Progress progress;
    QVERIFY(engine.dial(request("127.0.0.1", relay.port()), progress.notification()));
    QVERIFY2(QTest::qWaitFor([&] { return progress.saw(DialProgress::Connected); }, Generous),
             "no connection after the lost message");
    // The message was lost once and arrived when it was sent again.
    QVERIFY(seen >= 2);
    QCOMPARE(gateway->status().connected, 1);
    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    QVERIFY(!progress.saw(DialProgress::Failed));
}

void TestDialPaths::lossyPathConnectsAndHolds_data() {
    QTest::addColumn<std::uint32_t>("seed");
    for (std::uint32_t seed : {11u, 22u, 33u})
        QTest::addRow("seed %u", seed) << seed;
}

// Through a path losing, reordering and duplicating 5 % of the datagrams each way, the dial
// connects within the retransmission limits of L2TP and PPP, and the link then stays up for a
// while on LCP echoes alone (sent every 100 ms, given up after four unanswered).
void TestDialPaths::lossyPathConnectsAndHolds() {
    QFETCH(std::uint32_t, seed);
    auto gateway = startGateway(gatewayConfig(78));
    QVERIFY(gateway);
    std::atomic<int> echoRequests{0};
    std::atomic<int> echoReplies{0};
    LossyRelay relay(gatewayAt(gateway->port()), seed, {0.05, 0.05, 0.05},
                     [&](LossyRelay::Direction direction, ByteView datagram) {
                         const auto code = lcpCode(datagram);
                         if (direction == LossyRelay::Direction::ToServer &&
                             code == ppp::EchoRequest)
                             ++echoRequests;
                         if (direction == LossyRelay::Direction::ToDialer && code == ppp::EchoReply)
                             ++echoReplies;
                         return LossyRelay::Fate::Chance;
                     });
    Progress progress;
    DialEngine engine;
    DialRequest r = request("127.0.0.1", relay.port());
    r.ppp.echo.interval = 100ms;
    r.ppp.echo.maxUnanswered = 4;
    QVERIFY(engine.dial(r, progress.notification()));
    QVERIFY2(QTest::qWaitFor([&] { return progress.saw(DialProgress::Connected); }, Generous),
             qPrintable(QStringLiteral("no connection through the lossy path, seed %1, now %2")
                            .arg(seed)
                            .arg(dialProgressName(progress.last()))));

    const int requestsBefore = echoRequests;
    QTest::qWait(3000);
    QVERIFY2(progress.last() == DialProgress::Connected,
             qPrintable(QStringLiteral("the link went down, seed %1").arg(seed)));
    QCOMPARE(engine.status().progress, DialProgress::Connected);
    // The link was kept on echoes, and the path really was bad.
    QVERIFY2(echoRequests - requestsBefore >= 15, qPrintable(QString::number(echoRequests)));
    QVERIFY(echoReplies > 0);
    const LossyRelay::Counts counts = relay.counts();
    QVERIFY(counts.dropped > 0);
    QVERIFY(counts.reordered > 0);
    QVERIFY(counts.duplicated > 0);

    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    QVERIFY(!progress.saw(DialProgress::Failed));
}

// The dialer's first LCP Configure-Ack is lost: its LCP is open, the gateway's is not until
// the gateway asks again (3 s later) and meanwhile it discards Echo-Requests. A keepalive
// much shorter than that must not end the link before it ever opened.
void TestDialPaths::keepaliveWaitsForTheLinkToOpen() {
    auto gateway = startGateway(gatewayConfig(78));
    QVERIFY(gateway);
    std::atomic<int> acks{0};
    LossyRelay relay(gatewayAt(gateway->port()), 1, {},
                     [&](LossyRelay::Direction direction, ByteView datagram) {
                         if (direction != LossyRelay::Direction::ToServer ||
                             lcpCode(datagram) != ppp::ConfigureAck)
                             return LossyRelay::Fate::Chance;
                         return ++acks == 1 ? LossyRelay::Fate::Drop : LossyRelay::Fate::Pass;
                     });
    Progress progress;
    DialEngine engine;
    DialRequest r = request("127.0.0.1", relay.port());
    r.ppp.echo.interval = 100ms;
    r.ppp.echo.maxUnanswered = 4;
    QVERIFY(engine.dial(r, progress.notification()));
    QVERIFY(QTest::qWaitFor(
        [&] { return progress.saw(DialProgress::Connected) || progress.saw(DialProgress::Failed); },
        Generous));
    QVERIFY2(progress.saw(DialProgress::Connected),
             qPrintable(QStringLiteral("the dial ended: %1").arg(engine.status().error)));
    QVERIFY(acks >= 2);
    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
}

// A path that goes dead under a connected link: the echoes go unanswered, and the link ends as
// a connected link that went down (Disconnected), its interface gone, in bounded time.
void TestDialPaths::deadPathEndsTheLink() {
    auto gateway = startGateway(gatewayConfig(78));
    QVERIFY(gateway);
    LossyRelay relay(gatewayAt(gateway->port()), 7);
    Progress progress;
    Progress again; // the second dial's; both outlive the engine, which reports to them
    DialEngine engine;
    DialRequest r = request("127.0.0.1", relay.port());
    r.ppp.echo.interval = 100ms;
    r.ppp.echo.maxUnanswered = 4;
    QVERIFY(engine.dial(r, progress.notification()));
    QVERIFY(QTest::qWaitFor([&] { return progress.saw(DialProgress::Connected); }, Generous));
    QCOMPARE(vantor::test::dialInterfaces().size(), 1);

    relay.setOdds({1.0, 0, 0});
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY2(engine.waitUntilIdle(std::chrono::milliseconds(Generous)),
             "the engine still holds a link whose path is dead");
    qInfo("the dead link ended after %lld ms", static_cast<long long>(elapsed.elapsed()));
    const DialStatus status = engine.status();
    QCOMPARE(status.progress, DialProgress::Disconnected);
    QCOMPARE(status.error, 0);
    QCOMPARE(progress.last(), DialProgress::Disconnected);
    QVERIFY(!progress.saw(DialProgress::Failed));
    QVERIFY(vantor::test::dialInterfaces().isEmpty());
    // The engine is free for the next dial once the path is back.
    relay.setOdds({});
    QVERIFY(engine.dial(r, again.notification()));
    QVERIFY(QTest::qWaitFor([&] { return again.saw(DialProgress::Connected); }, Generous));
}

void TestDialPaths::hangUpDuringASlowNameLookup() {
    // The name goes to a DNS server that takes the query and never answers; the lookup would
    // wait 30 s. The mount namespace keeps the replaced resolv.conf to this process.
    UdpSocket deafServer = *UdpSocket::bindTo(*resolveUdp("127.0.0.1", 53));
    QVERIFY(deafServer.isOpen());
    QTemporaryDir dir;
    QFile resolvConf(dir.filePath(QStringLiteral("resolv.conf")));
    QVERIFY(resolvConf.open(QIODevice::WriteOnly));
    resolvConf.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    resolvConf.close();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        QSKIP("no mount namespace of the test's own");
    QVERIFY2(::mount(resolvConf.fileName().toLocal8Bit().constData(), "/etc/resolv.conf", nullptr,
                     MS_BIND, nullptr) == 0,
             std::strerror(errno));

    DialEngine engine;
    Progress progress;
    QVERIFY(engine.dial(request("line.vantor-test.example", 1701), progress.notification()));
    // The query reached the server: the lookup is under way.
    pollfd fd{deafServer.fd(), POLLIN, 0};
    QVERIFY(::poll(&fd, 1, Generous) == 1);
    engine.hangUp();
    // The engine did not wait for the lookup: the dial ends long before the 30 s are up.
    QVERIFY(engine.waitUntilIdle(10s));
    QVERIFY(progress.saw(DialProgress::Disconnected));
    QVERIFY(!progress.saw(DialProgress::Failed));
    // The engine is free for the next dial at once.
    auto gateway = startGateway(gatewayConfig(78));
    QVERIFY(gateway);
    QVERIFY(engine.dial(request("127.0.0.1", gateway->port()), progress.notification()));
    QVERIFY(QTest::qWaitFor([&] { return progress.saw(DialProgress::Connected); }, Generous));
}

QTEST_GUILESS_MAIN(TestDialPaths)
#include "tst_dial_paths.moc"
