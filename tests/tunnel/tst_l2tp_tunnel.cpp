/*
 * Runs two L2tpTunnel objects, one as caller and one as server, against each other in memory and
 * checks the states, errors, messages and frames that result. Each tunnel's send callback only
 * queues a datagram; TunnelPair::run() delivers the queues and jumps a simulated clock from one
 * deadline to the next, so minutes of protocol time need no waiting. A test starts or establishes
 * the pair, disturbs it by a loss, a silence or a close, and calls run() again before it looks at
 * the outcome.
 */
#include "tunnel/base/dial_error.h"
#include "tunnel/l2tp/l2tp_tunnel.h"
#include "tunnel_test_util.h"

#include <QTest>
#include <deque>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

namespace {

using namespace std::chrono_literals;

RandomSource seeded(std::uint8_t seed) {
    return tunneltest::seeded(seed, 29);
}

L2tpTunnelConfig config(bool server, std::uint8_t seed) {
    L2tpTunnelConfig c;
    c.server = server;
    c.hostName = server ? "lns" : "lac";
    c.random = seeded(seed);
    return c;
}

// A caller and a server tunnel on a wire that can drop datagrams or go silent.
struct TunnelPair {
    // The queues are declared before the tunnels whose callbacks push into them, so they are built
    // first and destroyed last.
    std::deque<Bytes> toServer;
    std::deque<Bytes> toCaller;
    L2tpTunnel caller;
    L2tpTunnel server;
    TimePoint now{std::chrono::seconds(100)};
    // Cuts both directions at delivery, so datagrams already queued are lost too. The server's
    // timers still run.
    bool serverSilent = false;
    int dropToServer = 0; // how many of the next datagrams to the server are lost
    QStringList callerStates;
    QStringList serverMessages; // message types the server received, in order
    QList<QByteArray> framesAtServer;
    QList<QByteArray> framesAtCaller;

    // The callbacks capture this, so a pair has to stay where it was built: a copy or a move would
    // leave them pointing at the old object.
    TunnelPair(L2tpTunnelConfig callerConfig = config(false, 1),
               L2tpTunnelConfig serverConfig = config(true, 2))
        : caller(std::move(callerConfig), [this](const Bytes& d) { toServer.push_back(d); }),
          server(std::move(serverConfig), [this](const Bytes& d) { toCaller.push_back(d); }) {
        caller.onState = [this](TunnelState s) { callerStates << tunnelStateName(s); };
        caller.onFrame = [this](TimePoint, ByteView f) { framesAtCaller << hexOf(f); };
        server.onFrame = [this](TimePoint, ByteView f) { framesAtServer << hexOf(f); };
    }

    // Handles everything due up to and including now + limit, but leaves now at the last deadline
    // served instead of moving it to the end. Tests can therefore read from now when the last
    // event happened.
    void run(Duration limit) {
        const TimePoint end = now + limit;
        for (;;) {
            // Handling a datagram or a tick may queue new ones in either direction, so the clock
            // stands still until both queues are empty.
            while (!toServer.empty() || !toCaller.empty()) {
                while (!toServer.empty()) {
                    const Bytes d = toServer.front();
                    toServer.pop_front();
                    if (dropToServer > 0) {
                        --dropToServer;
                        continue;
                    }
                    if (serverSilent)
                        continue;
                    const auto packet = decodeL2tp(d);
                    // Acknowledgements without a payload and data packets are not logged. Logging
                    // comes before server.receive(), so a retransmission that reaches the server
                    // would appear a second time.
                    if (packet && packet->header.control && !packet->payload.empty()) {
                        if (const auto m = decodeAvpMessage(packet->payload))
                            serverMessages << l2tpMessageName(m->messageType());
                    }
                    server.receive(now, d);
                }
                while (!toCaller.empty()) {
                    const Bytes d = toCaller.front();
                    toCaller.pop_front();
                    if (!serverSilent)
                        caller.receive(now, d);
                }
                caller.tick(now);
                server.tick(now);
            }
            const Deadline next = earliest(caller.nextDeadline(), server.nextDeadline());
            if (!next || *next > end)
                return;
            // A deadline may already lie in the past; the clock must not run backwards to meet it.
            now = std::max(now, *next);
            caller.tick(now);
            server.tick(now);
        }
    }

    // Only the caller is started; the server just answers what arrives. Ten seconds also cover a
    // lost first SCCRQ, which is repeated after one second.
    void establish() {
        caller.start(now);
        run(10s);
    }
};

} // namespace

class TestL2tpTunnel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void callerAndServerEstablishACall();
    // Qt Test finds this by its _data suffix and runs framesFlowBothWays once for each row.
    void framesFlowBothWays_data();
    void framesFlowBothWays();
    void lostSccrqIsRetransmitted();
    void silentServerGives809();
    void serverStoppingDuringSetupGives628();
    void callerHangUpSendsStopCcnAlone();
    void serverDroppingTheCallIsADrop();
    void helloKeepsAnIdleTunnelAndFindsADeadPeer();
    void hangUpBeforeTheReplyStopsTheTunnelWhenNamed();
    void hangUpBeforeAnyReplyFromASilentServer();
};

void TestL2tpTunnel::callerAndServerEstablishACall() {
    TunnelPair pair;
    pair.establish();
    QCOMPARE(pair.caller.state(), TunnelState::Established);
    QCOMPARE(pair.server.state(), TunnelState::Established);
    // The exact list also fails if a state is reported twice or out of order.
    QCOMPARE(pair.callerStates,
             QStringList({"wait-tunnel-reply", "wait-call-reply", "established"}));
    QCOMPARE(pair.serverMessages, QStringList({"SCCRQ", "SCCCN", "ICRQ", "ICCN"}));
    QCOMPARE(pair.caller.peerTunnelId(), pair.server.localTunnelId());
    QCOMPARE(pair.server.peerTunnelId(), pair.caller.localTunnelId());
    QCOMPARE(pair.caller.peerSessionId(), pair.server.localSessionId());
    QCOMPARE(pair.server.peerSessionId(), pair.caller.localSessionId());
    // Zero is no usable id in L2TP: a header carries it while the peer's id is still unknown.
    QVERIFY(pair.caller.localTunnelId() != 0);
    QVERIFY(pair.caller.localSessionId() != 0);
    QCOMPARE(pair.caller.error(), 0);
}

void TestL2tpTunnel::framesFlowBothWays_data() {
    QTest::addColumn<bool>("withLength");
    QTest::newRow("with length field") << true;
    QTest::newRow("without length field") << false;
}

void TestL2tpTunnel::framesFlowBothWays() {
    QFETCH(bool, withLength);
    L2tpTunnelConfig callerConfig = config(false, 1);
    callerConfig.dataWithLength = withLength;
    TunnelPair pair(callerConfig);
    const Bytes frame = hex("ff03c02109010008deadbeef");
    QVERIFY(!pair.caller.sendFrame(frame));
    pair.establish();
    QVERIFY(pair.caller.sendFrame(frame));
    QVERIFY(pair.server.sendFrame(frame));
    // establish() emptied the queue and run() has not been called since, so the last datagram in
    // it is the caller's frame.
    QCOMPARE(bool(decodeL2tp(pair.toServer.back())->header.hasLength), withLength);
    pair.run(1s);
    // Exactly one frame arrives, so the one refused before the call was up was not kept and sent
    // later.
    QCOMPARE(pair.framesAtServer, QList<QByteArray>{hexOf(frame)});
    QCOMPARE(pair.framesAtCaller, QList<QByteArray>{hexOf(frame)});
}

void TestL2tpTunnel::lostSccrqIsRetransmitted() {
    TunnelPair pair;
    pair.dropToServer = 1;
    pair.establish();
    QCOMPARE(pair.caller.state(), TunnelState::Established);
    // The lost datagram is discarded before logging, so the single SCCRQ counted here is the
    // retransmission.
    QCOMPARE(pair.serverMessages.count("SCCRQ"), 1);
}

void TestL2tpTunnel::silentServerGives809() {
    TunnelPair pair;
    pair.serverSilent = true;
    pair.caller.start(pair.now);
    const TimePoint start = pair.now;
    pair.run(5min);
    QCOMPARE(pair.caller.state(), TunnelState::Closed);
    QCOMPARE(pair.caller.error(), dial_error::NoTunnelAnswer);
    QVERIFY(pair.caller.finished());
    // 1 + 2 + 4 + 8 + 8 + 8 seconds of retransmissions.
    QCOMPARE(pair.now - start, Duration(31s));
}

void TestL2tpTunnel::serverStoppingDuringSetupGives628() {
    TunnelPair pair;
    pair.server.onState = [&](TunnelState s) {
        // The server refuses the call as soon as the tunnel is up.
        if (s == TunnelState::WaitCallRequest)
            pair.server.close(pair.now);
    };
    pair.establish();
    pair.run(1min);
    QCOMPARE(pair.caller.state(), TunnelState::Closed);
    QCOMPARE(pair.caller.error(), dial_error::PeerDisconnected);
    // A failure during setup gives an error code and no drop; losing an established call gives a
    // drop and error 0.
    QVERIFY(!pair.caller.dropped());
    QVERIFY(pair.server.finished());
}

void TestL2tpTunnel::callerHangUpSendsStopCcnAlone() {
    TunnelPair pair;
    pair.establish();
    // Forgets the setup messages, so the list checked below holds only what the hang-up sent.
    pair.serverMessages.clear();
    pair.caller.close(pair.now);
    QCOMPARE(pair.caller.state(), TunnelState::Closing);
    QVERIFY(!pair.caller.sendFrame(hex("ff03")));
    pair.run(1min);
    // StopCCN ends the tunnel together with its call, so no separate CDN for the call may precede
    // it.
    QCOMPARE(pair.serverMessages, QStringList({"StopCCN"}));
    QVERIFY(pair.caller.finished());
    QCOMPARE(pair.server.state(), TunnelState::Closed);
    QVERIFY(pair.server.dropped()); // from the server's side the call went away
    QCOMPARE(pair.caller.error(), 0);
    QVERIFY(!pair.caller.dropped());
}

void TestL2tpTunnel::serverDroppingTheCallIsADrop() {
    TunnelPair pair;
    pair.establish();
    pair.server.close(pair.now);
    pair.run(1min);
    QCOMPARE(pair.caller.state(), TunnelState::Closed);
    QVERIFY(pair.caller.dropped());
    QCOMPARE(pair.caller.error(), 0);
    QVERIFY(pair.server.finished());
}

void TestL2tpTunnel::helloKeepsAnIdleTunnelAndFindsADeadPeer() {
    TunnelPair pair;
    pair.establish();
    pair.run(10min);
    QCOMPARE(pair.caller.state(), TunnelState::Established);
    // Five or more HELLOs in ten idle minutes means one at least about every two minutes.
    QVERIFY(pair.serverMessages.count("HELLO") >= 5);
    // Now the server vanishes: the next HELLO is never acknowledged.
    pair.serverSilent = true;
    pair.run(10min);
    QCOMPARE(pair.caller.state(), TunnelState::Closed);
    QVERIFY(pair.caller.dropped());
    QCOMPARE(pair.caller.error(), 0);
}

void TestL2tpTunnel::hangUpBeforeTheReplyStopsTheTunnelWhenNamed() {
    // The caller hangs up while its SCCRQ is unanswered; the SCCRP that still arrives gets a
    // StopCCN, so the server is not left with a half-open tunnel.
    TunnelPair pair;
    pair.caller.start(pair.now);
    // The SCCRQ is still queued here, so the caller does not know the server's tunnel id. It needs
    // that id from the SCCRP to address its StopCCN, and so waits in Closing.
    pair.caller.close(pair.now);
    QCOMPARE(pair.caller.state(), TunnelState::Closing);
    pair.run(1min);
    QCOMPARE(pair.serverMessages, QStringList({"SCCRQ", "StopCCN"}));
    QCOMPARE(pair.server.state(), TunnelState::Closed);
    QVERIFY(pair.caller.finished());
    QCOMPARE(pair.caller.error(), 0);
}

void TestL2tpTunnel::hangUpBeforeAnyReplyFromASilentServer() {
    TunnelPair pair;
    pair.serverSilent = true;
    pair.caller.start(pair.now);
    pair.caller.close(pair.now);
    pair.run(5min);
    QCOMPARE(pair.caller.state(), TunnelState::Closed);
    QVERIFY(pair.caller.finished());
    // The same silence gives NoTunnelAnswer when the caller is still trying to connect; after its
    // own hang-up it is no error.
    QCOMPARE(pair.caller.error(), 0);
}

QTEST_GUILESS_MAIN(TestL2tpTunnel)
#include "tst_l2tp_tunnel.moc"
