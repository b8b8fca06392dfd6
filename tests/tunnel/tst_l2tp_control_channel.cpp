/*
 * Runs L2TP control channels against each other, or against hand-made datagrams, on a clock the
 * tests move by hand. An Endpoint records what its channel sent and what reached it; a Wire
 * carries datagrams between two endpoints, drops those `lose` picks, and jumps from deadline to
 * deadline. Handshake adds handlers that answer an SCCRQ with an SCCRP and that with an SCCCN.
 * Tests that need a duplicate, a special order or a silent peer take datagrams from the channel
 * themselves. No real time passes, so timeouts can be compared exactly.
 */
#include "tunnel/l2tp/l2tp_control_channel.h"
#include "tunnel/l2tp/l2tp_messages.h"
#include "tunnel_test_util.h"

#include <QTest>
#include <functional>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

namespace {

using namespace std::chrono_literals;

struct Endpoint {
    explicit Endpoint(ControlChannelLimits limits = {}) : channel(limits) {}
    ControlChannel channel;
    std::vector<ReceivedControl> received;
    std::vector<Bytes> sent; // every datagram it put on the wire, lost or not
    // Called for each message that arrives, to let the endpoint answer.
    std::function<void(TimePoint, const ReceivedControl&)> onMessage;
};

QList<int> typesOf(const std::vector<ReceivedControl>& received) {
    QList<int> types;
    for (const ReceivedControl& r : received)
        types << r.message.messageType();
    return types;
}

// Two channels joined by a lossy wire; `lose` picks datagrams to drop by sender and index.
struct Wire {
    Endpoint& a;
    Endpoint& b;
    TimePoint now{std::chrono::seconds(100)};
    std::function<bool(const Endpoint& from, int index)> lose = [](const Endpoint&, int) {
        return false;
    };

    // Hands one datagram straight to the receiving channel, past `sent` and `lose`, so a test can
    // repeat or reorder datagrams with it. One datagram can release several messages when it fills
    // a gap, hence the loop.
    void deliver(Endpoint& to, const Bytes& datagram) {
        const auto packet = decodeL2tp(datagram);
        QVERIFY(packet.ok());
        for (ReceivedControl& message : to.channel.receive(now, *packet)) {
            to.received.push_back(message);
            if (to.onMessage)
                to.onMessage(now, to.received.back());
        }
    }

    // The datagram is recorded before `lose` is asked, so indexes count from 0 per sender and
    // include lost datagrams and retransmissions. The result tells whether anything was sent, even
    // if all of it was lost.
    bool carry(Endpoint& from, Endpoint& to) {
        bool moved = false;
        for (Bytes& datagram : from.channel.takeOutgoing()) {
            moved = true;
            from.sent.push_back(datagram);
            if (!lose(from, int(from.sent.size()) - 1))
                deliver(to, datagram);
        }
        return moved;
    }

    // Exchanges datagrams without moving the clock until a round sends nothing. The ticks come
    // first because a tick brings out a bare acknowledgement as well as a due retransmission;
    // after a delivery another round always follows, which gives the receiver that tick. The round
    // limit turns two channels that answer each other forever into a failed test.
    void pump() {
        for (int round = 0; round < 100000; ++round) {
            a.channel.tick(now);
            b.channel.tick(now);
            const bool movedA = carry(a, b);
            const bool movedB = carry(b, a);
            if (!movedA && !movedB)
                return;
        }
        QFAIL("the wire never went quiet");
    }

    // Handles each deadline up to and including now + limit. The clock stops at the last deadline
    // handled, not at the end of the limit, so afterwards `now` tells when the last timer was due;
    // a handshake without loss leaves it where it started.
    void runFor(Duration limit) {
        const TimePoint end = now + limit;
        for (;;) {
            pump();
            const Deadline next = earliest(a.channel.nextDeadline(), b.channel.nextDeadline());
            if (!next || *next > end)
                return;
            now = std::max(now, *next);
        }
    }
};

constexpr std::uint16_t clientTunnel = 0x1111;
constexpr std::uint16_t serverTunnel = 0x2222;

// A client and a server that run the three-message tunnel setup.
struct Handshake {
    // Declared before `wire`, which binds references to both endpoints. The handlers capture this,
    // so a Handshake must stay where it was built and not be copied.
    Endpoint client;
    Endpoint server;
    Wire wire{client, server};

    Handshake() {
        server.onMessage = [this](TimePoint now, const ReceivedControl& r) {
            if (r.message.messageType() != l2tp::Sccrq)
                return;
            const auto setup = parseTunnelSetup(r.message);
            QVERIFY(setup.ok());
            // The peer's id has to be set before the SCCRP is sent, or the reply would go to
            // tunnel 0, as the SCCRQ does while the client has not learned an id yet.
            server.channel.setPeerTunnelId(setup->assignedTunnelId);
            server.channel.setPeerReceiveWindow(setup->receiveWindow);
            server.channel.send(now, 0, makeSccrp({"lns", serverTunnel, 4, "Vantor", {}, {}}));
        };
        client.onMessage = [this](TimePoint now, const ReceivedControl& r) {
            if (r.message.messageType() != l2tp::Sccrp)
                return;
            client.channel.setPeerTunnelId(parseTunnelSetup(r.message)->assignedTunnelId);
            client.channel.send(now, 0, makeScccn());
        };
    }

    void start() {
        client.channel.send(wire.now, 0, makeSccrq({"lac", clientTunnel, 4, "Vantor", {}, {}}));
    }
};

int tunnelIdOf(const Bytes& datagram) {
    return decodeL2tp(datagram)->header.tunnelId;
}
bool isZlb(const Bytes& datagram) {
    return decodeL2tp(datagram)->payload.empty();
}

} // namespace

class TestL2tpControlChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void handshakeDeliversEachMessageOnce();
    void lostDatagramIsRetransmitted_data();
    void lostDatagramIsRetransmitted();
    void duplicateIsDroppedAndAcknowledgedAgain();
    void silentPeerMakesTheChannelGiveUp_data();
    void silentPeerMakesTheChannelGiveUp();
    void peerWindowLimitsMessagesInFlight();
    void earlyArrivalsWaitForTheGap();
    void acknowledgementOfUnsentMessagesIsIgnored();
    void malformedMessageIsDeliveredFlaggedAndAcknowledged();
    void sequenceNumbersWrapAround();
};

void TestL2tpControlChannel::handshakeDeliversEachMessageOnce() {
    Handshake h;
    h.start();
    h.wire.runFor(60s);
    QCOMPARE(typesOf(h.server.received), QList<int>({l2tp::Sccrq, l2tp::Scccn}));
    QCOMPARE(typesOf(h.client.received), QList<int>({l2tp::Sccrp}));
    QVERIFY(h.client.channel.idle());
    QVERIFY(h.server.channel.idle());
    // SCCRQ goes to tunnel 0; then each side addresses the other's id. The SCCCN carries the
    // acknowledgement of the SCCRP, so only the server needs a ZLB.
    QCOMPARE(h.client.sent.size(), std::size_t(2));
    QCOMPARE(tunnelIdOf(h.client.sent[0]), 0);
    QCOMPARE(tunnelIdOf(h.client.sent[1]), int(serverTunnel));
    QCOMPARE(h.server.sent.size(), std::size_t(2));
    QCOMPARE(tunnelIdOf(h.server.sent[0]), int(clientTunnel));
    QVERIFY(isZlb(h.server.sent[1]));
    QCOMPARE(h.client.channel.retransmissions(), 0);
    QCOMPARE(h.server.channel.retransmissions(), 0);
}

// Indexes follow the exchange without loss: the client sends SCCRQ and SCCCN, the server SCCRP and
// a ZLB. A side retransmits when its own message stays unacknowledged. Losing the SCCRP leaves
// both waiting, since it also carried the acknowledgement of the SCCRQ; losing the final ZLB
// leaves only the client's SCCCN open, so the counts are 1 and 0.
void TestL2tpControlChannel::lostDatagramIsRetransmitted_data() {
    QTest::addColumn<bool>("fromClient");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("clientRetransmissions");
    QTest::addColumn<int>("serverRetransmissions");
    QTest::newRow("SCCRQ lost") << true << 0 << 1 << 0;
    QTest::newRow("SCCRP lost") << false << 0 << 1 << 1;
    QTest::newRow("SCCCN lost, with its ack of SCCRP") << true << 1 << 1 << 1;
    QTest::newRow("final ZLB lost") << false << 1 << 1 << 0;
}

void TestL2tpControlChannel::lostDatagramIsRetransmitted() {
    QFETCH(bool, fromClient);
    QFETCH(int, index);
    QFETCH(int, clientRetransmissions);
    QFETCH(int, serverRetransmissions);
    Handshake h;
    h.wire.lose = [&](const Endpoint& from, int sentIndex) {
        // The retransmitted copy gets a higher index, so exactly one datagram is lost. Comparing
        // the two bools picks the server's datagrams when fromClient is false.
        return (&from == &h.client) == fromClient && sentIndex == index;
    };
    h.start();
    const TimePoint start = h.wire.now;
    h.wire.runFor(60s);
    QCOMPARE(typesOf(h.server.received), QList<int>({l2tp::Sccrq, l2tp::Scccn}));
    QCOMPARE(typesOf(h.client.received), QList<int>({l2tp::Sccrp}));
    QVERIFY(h.client.channel.idle());
    QVERIFY(h.server.channel.idle());
    QVERIFY(!h.client.channel.failed());
    QCOMPARE(h.client.channel.retransmissions(), clientRetransmissions);
    QCOMPARE(h.server.channel.retransmissions(), serverRetransmissions);
    // One retransmission timeout recovered the loss.
    QCOMPARE(h.wire.now - start, Duration(1s));
}

void TestL2tpControlChannel::duplicateIsDroppedAndAcknowledgedAgain() {
    Endpoint a;
    Endpoint b;
    Wire wire{a, b};
    a.channel.send(wire.now, 0, makeHello());
    const std::vector<Bytes> datagrams = a.channel.takeOutgoing();
    QCOMPARE(datagrams.size(), std::size_t(1));
    wire.deliver(b, datagrams[0]);
    // The tick between the two deliveries brings out the first acknowledgement before the copy
    // arrives, so that two are there to collect.
    b.channel.tick(wire.now);
    wire.deliver(b, datagrams[0]);
    b.channel.tick(wire.now);
    QCOMPARE(typesOf(b.received), QList<int>({l2tp::Hello}));
    QCOMPARE(b.channel.duplicatesReceived(), 1);
    const std::vector<Bytes> acks = b.channel.takeOutgoing();
    QCOMPARE(acks.size(), std::size_t(2));
    for (const Bytes& ack : acks) {
        QVERIFY(isZlb(ack));
        QCOMPARE(int(decodeL2tp(ack)->header.nr), 1);
    }
    // Only the second acknowledgement is delivered, as if the first had been lost; it alone must
    // clear the HELLO.
    wire.deliver(a, acks[1]);
    QVERIFY(a.channel.idle());
}

// The wait doubles from 1 s up to the cap, and one more wait follows the last copy. With 5
// retransmissions and a cap of 8 s that makes 6 transmissions and a failure after 31 s; with no
// retries the channel fails 1 s after the only copy.
void TestL2tpControlChannel::silentPeerMakesTheChannelGiveUp_data() {
    QTest::addColumn<int>("maxRetransmissions");
    QTest::addColumn<int>("maxTimeoutSeconds");
    QTest::addColumn<QList<int>>("gaps"); // seconds between transmissions, then to the give-up
    QTest::newRow("defaults") << 5 << 8 << QList<int>({1, 2, 4, 8, 8, 8});
    QTest::newRow("low cap") << 4 << 2 << QList<int>({1, 2, 2, 2, 2});
    QTest::newRow("no retries") << 0 << 8 << QList<int>({1});
}

void TestL2tpControlChannel::silentPeerMakesTheChannelGiveUp() {
    QFETCH(int, maxRetransmissions);
    QFETCH(int, maxTimeoutSeconds);
    QFETCH(QList<int>, gaps);
    ControlChannelLimits limits;
    limits.maxRetransmissions = maxRetransmissions;
    limits.maxTimeout = std::chrono::seconds(maxTimeoutSeconds);
    ControlChannel channel(limits);
    TimePoint now{std::chrono::seconds(100)};
    channel.send(now, 0, makeSccrq({"lac", clientTunnel, 4, "Vantor", {}, {}}));
    QList<int> seen;
    std::vector<Bytes> transmissions = channel.takeOutgoing();
    while (const Deadline next = channel.nextDeadline()) {
        seen << int(std::chrono::duration_cast<std::chrono::seconds>(*next - now).count());
        now = *next;
        channel.tick(now);
        for (Bytes& d : channel.takeOutgoing())
            transmissions.push_back(std::move(d));
    }
    QCOMPARE(seen, gaps);
    QVERIFY(channel.failed());
    QCOMPARE(int(transmissions.size()), maxRetransmissions + 1);
    // Every copy is the same message with the same Ns.
    for (const Bytes& d : transmissions)
        QCOMPARE(hexOf(d), hexOf(transmissions.front()));
    // A failed channel sends nothing more.
    channel.send(now, 0, makeHello());
    QVERIFY(channel.takeOutgoing().empty());
}

void TestL2tpControlChannel::peerWindowLimitsMessagesInFlight() {
    Endpoint a;
    Endpoint b;
    Wire wire{a, b};
    a.channel.setPeerReceiveWindow(2);
    for (std::uint32_t serial = 0; serial < 5; ++serial)
        a.channel.send(wire.now, 0, makeIcrq(1, serial));
    // Only Ns 0 and 1 fit the window of 2; the other three wait in the channel until the
    // acknowledgements carried by pump make room.
    const std::vector<Bytes> first = a.channel.takeOutgoing();
    QCOMPARE(first.size(), std::size_t(2));
    for (const Bytes& d : first)
        wire.deliver(b, d);
    wire.pump();
    QCOMPARE(b.received.size(), std::size_t(5));
    for (std::uint32_t serial = 0; serial < 5; ++serial)
        QCOMPARE(*b.received[serial].message.u32(l2tp::avp::CallSerialNumber), serial);
    QVERIFY(a.channel.idle());
}

void TestL2tpControlChannel::earlyArrivalsWaitForTheGap() {
    Endpoint a;
    Endpoint b;
    Wire wire{a, b};
    for (std::uint32_t serial = 0; serial < 3; ++serial)
        a.channel.send(wire.now, 0, makeIcrq(1, serial));
    const std::vector<Bytes> datagrams = a.channel.takeOutgoing();
    QCOMPARE(datagrams.size(), std::size_t(3));
    wire.deliver(b, datagrams[2]);
    wire.deliver(b, datagrams[1]);
    QVERIFY(b.received.empty());
    wire.deliver(b, datagrams[0]);
    QCOMPARE(b.received.size(), std::size_t(3));
    for (std::uint32_t serial = 0; serial < 3; ++serial)
        QCOMPARE(*b.received[serial].message.u32(l2tp::avp::CallSerialNumber), serial);
    // One acknowledgement covers all three.
    b.channel.tick(wire.now);
    const std::vector<Bytes> acks = b.channel.takeOutgoing();
    QCOMPARE(acks.size(), std::size_t(1));
    QCOMPARE(int(decodeL2tp(acks[0])->header.nr), 3);
}

void TestL2tpControlChannel::acknowledgementOfUnsentMessagesIsIgnored() {
    ControlChannel channel;
    TimePoint now{std::chrono::seconds(100)};
    channel.send(now, 0, makeHello());
    channel.takeOutgoing();
    // The HELLO has Ns 0, so only Nr 1 acknowledges it. Nr 0 covers nothing, Nr 2 covers an Ns
    // never sent, and 0x9000 counts as behind in 16-bit wrapping order because it is more than
    // 0x8000 ahead.
    for (const std::uint16_t nr : {std::uint16_t(0), std::uint16_t(2), std::uint16_t(0x9000)}) {
        const Bytes zlb = encodeL2tpControl(clientTunnel, 0, 0, nr, {});
        channel.receive(now, *decodeL2tp(zlb));
        QVERIFY(!channel.idle());
    }
    const Bytes zlb = encodeL2tpControl(clientTunnel, 0, 0, 1, {});
    channel.receive(now, *decodeL2tp(zlb));
    QVERIFY(channel.idle());
    QVERIFY(!channel.nextDeadline());
}

void TestL2tpControlChannel::malformedMessageIsDeliveredFlaggedAndAcknowledged() {
    ControlChannel channel;
    TimePoint now{std::chrono::seconds(100)};
    const Bytes avps = hex("c008 0000 0000 0001"); // hidden Message Type
    const Bytes datagram = encodeL2tpControl(clientTunnel, 0, 0, 0, avps);
    const auto received = channel.receive(now, *decodeL2tp(datagram));
    QCOMPARE(received.size(), std::size_t(1));
    QVERIFY(received[0].malformed);
    QCOMPARE(received[0].error, DecodeError::HiddenAvp);
    channel.tick(now);
    const auto acks = channel.takeOutgoing();
    QCOMPARE(acks.size(), std::size_t(1));
    // The malformed message still uses up Ns 0; without an acknowledgement the peer would keep
    // sending it again until it gave up.
    QCOMPARE(int(decodeL2tp(acks[0])->header.nr), 1);
}

void TestL2tpControlChannel::sequenceNumbersWrapAround() {
    Endpoint a;
    Endpoint b;
    Wire wire{a, b};
    // More than the 65536 values of Ns, so the numbers pass from 65535 to 0 and 4464 messages
    // follow after the wrap.
    const std::uint32_t count = 70000;
    std::uint32_t next = 0;
    bool inOrder = true;
    b.onMessage = [&](TimePoint, const ReceivedControl& r) {
        inOrder = inOrder && r.message.u32(l2tp::avp::CallSerialNumber) == next;
        ++next;
    };
    for (std::uint32_t serial = 0; serial < count; ++serial) {
        a.channel.send(wire.now, 0, makeIcrq(1, serial));
        // Pumping after every fourth message lets acknowledgements flow back. The clock stands
        // still, since pump never moves it, so no retransmission can fall due.
        if (serial % 4 == 3)
            wire.pump();
    }
    wire.pump();
    QCOMPARE(next, count);
    QVERIFY(inOrder);
    QVERIFY(a.channel.idle());
    QCOMPARE(a.channel.retransmissions(), 0);
}

QTEST_GUILESS_MAIN(TestL2tpControlChannel)
#include "tst_l2tp_control_channel.moc"
