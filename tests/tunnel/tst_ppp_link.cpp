/*
 * Runs two complete PPP links against each other in memory, one as the caller and one as the
 * server, and checks phases, dial errors, addresses, keepalive, encryption and recovery from loss.
 * What one link sends goes into a queue that LinkPair::run delivers to the other, and time is a
 * variable that run moves from one timer deadline to the next, so minutes of protocol time pass
 * without waiting. Tests build a config for either side, call start once, and then alternate run
 * with actions and checks. Losses are made by the mute flags and hooks of LinkPair, which act when
 * a frame is delivered and not when it is sent.
 */
#include "tunnel/base/dial_error.h"
#include "tunnel/ppp/ppp_frame.h"
#include "tunnel/ppp/ppp_link.h"
#include "tunnel_test_util.h"

#include <QTest>
#include <deque>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;
using tunneltest::ip;

namespace {

using namespace std::chrono_literals;

// The caller config uses seeds 1 and 2 and the server config 3 and 4, so no two sources in a pair
// share a seed. In PPP, equal magic numbers at both ends are the sign of a looped-back line.
RandomSource seeded(std::uint8_t seed) {
    return tunneltest::seeded(seed, 37);
}

// Looks for the names anywhere in the text, so their order and separators do not matter and an
// empty text gives an empty set. The values are positional and have to match the field order of
// AuthSet.
AuthSet authSet(const QString& names) {
    return {names.contains("pap"), names.contains("md5"), names.contains("ms")};
}

PppLinkConfig callerConfig(const QString& accepted, const std::string& password) {
    PppLinkConfig config;
    config.lcp.acceptedAuth = authSet(accepted);
    config.lcp.random = seeded(1);
    config.ipcp.requestDns = true;
    config.credentials = Credentials("alice", password);
    config.random = seeded(2);
    return config;
}

PppLinkConfig serverConfig(const QString& required) {
    PppLinkConfig config;
    config.lcp.requiredAuth = authSet(required);
    config.lcp.random = seeded(3);
    config.ipcp.ownAddress = ip(10, 9, 0, 1);
    config.ipcp.assignAddress = ip(10, 9, 0, 2);
    config.ipcp.primaryDns = ip(10, 9, 0, 53);
    // Knows one account only. Tests for a refused login change the caller's password and keep the
    // name, so they get past this lookup and fail on the password itself.
    config.lookup = [](std::string_view name) -> std::optional<StoredCredential> {
        if (name != "alice")
            return std::nullopt;
        StoredCredential stored;
        stored.clearPassword = "right";
        return stored;
    };
    config.random = seeded(4);
    return config;
}

// A caller and a server link joined by a wire that can lose everything one side sends.
struct LinkPair {
    // The queues are declared before the links, so they exist before either link can send and
    // outlive both. The send callbacks capture this, so a LinkPair has to stay where it was built.
    std::deque<Bytes> toServer;
    std::deque<Bytes> toCaller;
    PppLink caller;
    PppLink server;
    // The simulated clock, shared by both links. Only run moves it, and code that calls a link
    // directly has to pass this value.
    TimePoint now{std::chrono::seconds(100)};
    bool serverMute = false;
    bool callerMute = false;
    // Returning true drops the frame. It is not asked while serverMute is set, so a hook that
    // counts frames sees only those that could still arrive.
    std::function<bool(const Bytes& frame)> loseFromServer = [](const Bytes&) { return false; };
    // Called just before the server gets a frame, and not for frames lost to callerMute.
    std::function<void(const Bytes& frame)> seenByServer = [](const Bytes&) {};
    QStringList callerPhases;

    LinkPair(PppLinkConfig callerSide, PppLinkConfig serverSide)
        : caller(std::move(callerSide), [this](const Bytes& f) { toServer.push_back(f); }),
          server(std::move(serverSide), [this](const Bytes& f) { toCaller.push_back(f); }) {
        caller.onPhase = [this](PppPhase p) { callerPhases << pppPhaseName(p); };
    }

    // The frames that the two links send on coming up stay in the queues; nothing is delivered
    // until run is called.
    void start() {
        caller.lowerUp(now);
        server.lowerUp(now);
    }

    // Empties the wire at the current time, then jumps to the next deadline, until none is left
    // within the limit. A deadline exactly at the end still runs. The clock stops at the last
    // deadline handled and not at the end: with the next timer 5 s away, run(1s) delivers what is
    // queued and leaves now as it was, so short runs do not add up to a long one.
    void run(Duration limit) {
        const TimePoint end = now + limit;
        for (;;) {
            // One round empties both queues once, and an answer to the caller's frames goes out in
            // the same round. The bound keeps two links that answer each other without end from
            // hanging the test.
            for (int round = 0; round < 10000 && (!toServer.empty() || !toCaller.empty());
                 ++round) {
                while (!toServer.empty()) {
                    // Copied before pop_front, which destroys the element, because the frame is
                    // still needed for the hook and the link.
                    const Bytes frame = toServer.front();
                    toServer.pop_front();
                    if (!callerMute) {
                        seenByServer(frame);
                        server.receiveFrame(now, frame);
                    }
                }
                while (!toCaller.empty()) {
                    const Bytes frame = toCaller.front();
                    toCaller.pop_front();
                    if (!serverMute && !loseFromServer(frame))
                        caller.receiveFrame(now, frame);
                }
            }
            const Deadline next = earliest(caller.nextDeadline(), server.nextDeadline());
            if (!next || *next > end)
                return;
            // A deadline may already lie in the past; max keeps the clock from running backwards.
            now = std::max(now, *next);
            // Both links are ticked whichever one was due, so a tick that comes early must do no
            // harm. A tick must also clear or move a deadline that has passed, since otherwise
            // this loop would find it again and never end.
            caller.tick(now);
            server.tick(now);
        }
    }
};

// Dereferences without a check, so it is only for frames that are known to decode, such as those
// the links themselves have sent.
std::uint16_t protocolOf(const Bytes& frame) {
    return decodePppFrame(frame)->protocol;
}

} // namespace

class TestPppLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void callerAndServerOpenTheLink_data();
    void callerAndServerOpenTheLink();
    void failuresGiveTheirDialError_data();
    void failuresGiveTheirDialError();
    void terminateDuringAuthenticationIsARefusal();
    void ipPacketsFlowOnlyWhenOpen();
    void unknownProtocolIsRejected();
    void silentPeerIsNoticedByEcho();
    void checkAskedForFindsADeadPeerAtOnce_data();
    void checkAskedForFindsADeadPeerAtOnce();
    void hangUpTerminatesBothSides();
    void encryptionFollowsPolicy_data();
    void encryptionFollowsPolicy();
    void statefulLinkResynchronisesAfterALostPacket();
};

void TestPppLink::callerAndServerOpenTheLink_data() {
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QString>("required");
    QTest::newRow("PAP") << "pap ms"
                         << "pap";
    // The server would take any of three protocols and the caller only CHAP-MD5, so the two have
    // to settle on the one they share. The test shows that the link opens, not which protocol was
    // chosen.
    QTest::newRow("CHAP-MD5") << "md5"
                              << "ms md5 pap";
    QTest::newRow("MS-CHAPv2") << "ms md5 pap"
                               << "ms md5 pap";
    QTest::newRow("no authentication") << "ms"
                                       << "";
}

void TestPppLink::callerAndServerOpenTheLink() {
    QFETCH(QString, accepted);
    QFETCH(QString, required);
    LinkPair pair(callerConfig(accepted, "right"), serverConfig(required));
    pair.start();
    pair.run(60s);
    QCOMPARE(pair.caller.phase(), PppPhase::Opened);
    QCOMPARE(pair.server.phase(), PppPhase::Opened);
    QCOMPARE(pair.caller.error(), 0);
    // Without required authentication the caller goes straight from establish to network. The list
    // is complete from the first phase because the LinkPair constructor hooks onPhase before
    // start.
    const QStringList expected =
        required.isEmpty() ? QStringList{"establish", "network", "opened"}
                           : QStringList{"establish", "authenticate", "network", "opened"};
    QCOMPARE(pair.callerPhases, expected);
    // The caller was configured with no address, so its own address comes from the server's
    // assignAddress. The server has no secondary DNS set, which shows up as zero.
    QCOMPARE(pair.caller.ipcpAgreement().ownAddress, ip(10, 9, 0, 2));
    QCOMPARE(pair.caller.ipcpAgreement().peerAddress, ip(10, 9, 0, 1));
    QCOMPARE(pair.caller.ipcpAgreement().primaryDns, ip(10, 9, 0, 53));
    QCOMPARE(pair.caller.ipcpAgreement().secondaryDns, Ipv4(0));
    QCOMPARE(QString::fromStdString(pair.server.peerName()),
             required.isEmpty() ? QString() : QStringLiteral("alice"));
    // Opened links keep each other alive with Echo for as long as they run.
    pair.run(10min);
    QCOMPARE(pair.caller.phase(), PppPhase::Opened);
}

void TestPppLink::failuresGiveTheirDialError_data() {
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("required");
    QTest::addColumn<bool>("serverHasAddresses");
    QTest::addColumn<bool>("serverMute");
    QTest::addColumn<int>("error");
    QTest::newRow("wrong password, PAP") << "pap"
                                         << "wrong"
                                         << "pap" << true << false << 691;
    QTest::newRow("wrong password, MS-CHAPv2") << "ms"
                                               << "wrong"
                                               << "ms" << true << false << 691;
    QTest::newRow("no common protocol") << "ms"
                                        << "right"
                                        << "pap" << true << false << 919;
    QTest::newRow("no address to give") << "pap"
                                        << "right"
                                        << "pap" << false << false << 720;
    QTest::newRow("server silent") << "pap"
                                   << "right"
                                   << "pap" << true << true << 734;
}

void TestPppLink::failuresGiveTheirDialError() {
    QFETCH(QString, accepted);
    QFETCH(QString, password);
    QFETCH(QString, required);
    QFETCH(bool, serverHasAddresses);
    QFETCH(bool, serverMute);
    QFETCH(int, error);
    PppLinkConfig server = serverConfig(required);
    // The server keeps its own address but has zero for the one to hand out. Authentication
    // succeeds, and the attempt fails only when IPCP runs.
    if (!serverHasAddresses)
        server.ipcp = IpcpConfig{ip(10, 9, 0, 1), false, 0, 0, 0};
    LinkPair pair(callerConfig(accepted, password.toStdString()), std::move(server));
    // Set before start, so the caller never hears a single frame, and the failure has to come from
    // its own timers. The server still receives the caller's frames.
    pair.serverMute = serverMute;
    pair.start();
    pair.run(5min);
    QCOMPARE(pair.caller.error(), error);
    QVERIFY(!pair.caller.wasOpened());
    QCOMPARE(pair.caller.phase(), PppPhase::Dead);
}

void TestPppLink::terminateDuringAuthenticationIsARefusal() {
    // Some servers answer a wrong PAP password only by ending the link: here the wire loses
    // the server's PAP Nak, so the caller learns of the refusal from LCP alone.
    LinkPair pair(callerConfig("pap", "wrong"), serverConfig("pap"));
    pair.loseFromServer = [](const Bytes& frame) { return protocolOf(frame) == ppp::Pap; };
    pair.start();
    pair.run(1min);
    // The error must come from the authentication phase: the caller got that far and never reached
    // network. An ending in another phase is not what this test is about.
    QVERIFY(pair.callerPhases.contains("authenticate"));
    QVERIFY(!pair.callerPhases.contains("network"));
    QCOMPARE(pair.caller.error(), dial_error::AuthenticationRefused);
}

void TestPppLink::ipPacketsFlowOnlyWhenOpen() {
    LinkPair pair(callerConfig("pap", "right"), serverConfig("pap"));
    QList<QByteArray> atServer;
    pair.server.onIpPacket = [&](ByteView packet) { atServer << hexOf(packet); };
    const Bytes packet = hex("4500001c 0000 0000 4001 0000 0a090002 0a090001 0800f7ff00000000");
    // The refused packet is not kept for later either: the list at the end holds exactly one
    // packet, the one sent after the link opened.
    QVERIFY(!pair.caller.sendIp(packet));
    pair.start();
    pair.run(30s);
    QVERIFY(pair.caller.sendIp(packet));
    pair.run(1s);
    QCOMPARE(atServer, QList<QByteArray>{hexOf(packet)});
}

// Neither config sets an encryption policy, so the caller has no use for CCP. The frame is handed
// to it directly, and run is not called afterwards, so that its answer is still in the queue to be
// inspected.
void TestPppLink::unknownProtocolIsRejected() {
    LinkPair pair(callerConfig("pap", "right"), serverConfig(""));
    pair.start();
    pair.run(30s);
    // CCP, which this engine does not negotiate, is Protocol-Rejected.
    pair.caller.receiveFrame(pair.now, hex("ff03 80fd 01010004"));
    QCOMPARE(pair.toServer.size(), std::size_t(1));
    const auto frame = decodePppFrame(pair.toServer.front());
    QCOMPARE(frame->protocol, ppp::Lcp);
    const auto packet = decodeControlPacket(frame->payload);
    QCOMPARE(packet->code, ppp::ProtocolReject);
    // A Protocol-Reject carries the refused protocol number followed by the payload of that frame,
    // here 80fd and then 01010004.
    QCOMPARE(hexOf(packet->data), QByteArray("80fd01010004"));
    QCOMPARE(pair.caller.phase(), PppPhase::Opened);
}

void TestPppLink::silentPeerIsNoticedByEcho() {
    LinkPair pair(callerConfig("pap", "right"), serverConfig("pap"));
    pair.start();
    pair.run(30s);
    QCOMPARE(pair.caller.phase(), PppPhase::Opened);
    pair.serverMute = true;
    pair.callerMute = true;
    pair.run(10min);
    QCOMPARE(pair.caller.phase(), PppPhase::Dead);
    QVERIFY(pair.caller.wasOpened());
    // A link that had opened and then died reports no dial error; wasOpened tells this case from a
    // failed attempt, where the error is set.
    QCOMPARE(pair.caller.error(), 0);
}

void TestPppLink::checkAskedForFindsADeadPeerAtOnce_data() {
    QTest::addColumn<bool>("peerAnswers");
    QTest::newRow("peer answers") << true;
    QTest::newRow("peer is gone") << false;
}

// A check out of turn: an Echo-Request at once and then every second, three unanswered ones
// end the link within three seconds of the stepped clock, long before the keepalive would.
void TestPppLink::checkAskedForFindsADeadPeerAtOnce() {
    QFETCH(bool, peerAnswers);
    LinkPair pair(callerConfig("pap", "right"), serverConfig("pap"));
    int echoRequests = 0;
    // The first payload byte of an LCP frame is the packet code. Counting on the server's side
    // covers only the caller's requests and not the server's own.
    pair.seenByServer = [&](const Bytes& frame) {
        const auto decoded = decodePppFrame(frame);
        if (decoded && decoded->protocol == ppp::Lcp && !decoded->payload.empty() &&
            decoded->payload[0] == ppp::EchoRequest)
            ++echoRequests;
    };
    pair.start();
    pair.run(5s);
    QCOMPARE(pair.caller.phase(), PppPhase::Opened);
    echoRequests = 0;
    pair.serverMute = !peerAnswers; // the server hears us, but its answers are lost
    const TimePoint asked = pair.now;
    pair.caller.checkPeer(pair.now);
    pair.caller.checkPeer(pair.now); // a second ask joins the check under way
    QCOMPARE(pair.caller.peerChecks(), 1);
    // Ends exactly 3 s after the question. Without answers, requests go out at 0, 1 and 2 s, and
    // the deadline at 3 s that ends the link still falls within the run because its limit is
    // inclusive. With an answer, the first request is the only one.
    pair.run(asked + 3s - pair.now);
    QCOMPARE(pair.caller.phase(), peerAnswers ? PppPhase::Opened : PppPhase::Dead);
    QCOMPARE(pair.caller.peerChecksAnswered(), peerAnswers ? 1 : 0);
    QCOMPARE(echoRequests, peerAnswers ? 1 : 3);
}

void TestPppLink::hangUpTerminatesBothSides() {
    LinkPair pair(callerConfig("ms", "right"), serverConfig("ms"));
    pair.start();
    pair.run(30s);
    QCOMPARE(pair.caller.phase(), PppPhase::Opened);
    pair.caller.close(pair.now);
    // Closing takes effect at once for sending, but the link is not yet dead: the request to
    // terminate is still in the queue, and the next run carries out the exchange.
    QCOMPARE(pair.caller.phase(), PppPhase::Terminate);
    QVERIFY(!pair.caller.sendIp(hex("45")));
    pair.run(1min);
    QCOMPARE(pair.caller.phase(), PppPhase::Dead);
    QCOMPARE(pair.server.phase(), PppPhase::Dead);
    QCOMPARE(pair.caller.error(), 0);
}

namespace {

// A name other than require or optional gives None, so a misspelt row would quietly test an
// unencrypted link.
EncryptionPolicy policyNamed(const QString& name) {
    if (name == "require")
        return EncryptionPolicy::Require;
    return name == "optional" ? EncryptionPolicy::Optional : EncryptionPolicy::None;
}

// The packet ends in readable text that the encryption test later searches for in the caller's raw
// frames.
const Bytes pingPacket =
    hex("4500001c 0000 0000 4001 0000 0a090002 0a090001 0800f7ff 56414e544f522d50494e47");

} // namespace

void TestPppLink::encryptionFollowsPolicy_data() {
    QTest::addColumn<QString>("callerPolicy");
    QTest::addColumn<QString>("accepted"); // by the caller
    QTest::addColumn<QString>("serverPolicy");
    QTest::addColumn<bool>("serverStateless"); // the server allows stateless MPPE
    QTest::addColumn<QString>("required");     // by the server
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("stateless");
    QTest::newRow("require, 128-bit stateless") << "require"
                                                << "ms"
                                                << "optional" << true << "ms" << 0 << true << true;
    QTest::newRow("require, server only stateful")
        << "require"
        << "ms"
        << "require" << false << "ms" << 0 << true << false;
    QTest::newRow("optional, server encrypts") << "optional"
                                               << "ms pap"
                                               << "require" << true << "ms" << 0 << true << true;
    QTest::newRow("optional, server offers no MPPE")
        << "optional"
        << "ms"
        << "none" << true << "ms" << 0 << false << false;
    // MPPE takes its keys from the MS-CHAPv2 exchange, so after PAP there is nothing to encrypt
    // with. With optional the link opens in the clear; with require, as in the last row, it must
    // fail with 742 instead.
    QTest::newRow("optional, PAP gives no keys")
        << "optional"
        << "ms pap"
        << "optional" << true << "pap" << 0 << false << false;
    QTest::newRow("none, server offers MPPE") << "none"
                                              << "ms"
                                              << "optional" << true << "ms" << 0 << false << false;
    QTest::newRow("require, server offers no MPPE")
        << "require"
        << "ms"
        << "none" << true << "ms" << 742 << false << false;
    QTest::newRow("require, PAP gives no keys")
        << "require"
        << "ms pap"
        << "optional" << true << "pap" << 742 << false << false;
}

void TestPppLink::encryptionFollowsPolicy() {
    QFETCH(QString, callerPolicy);
    QFETCH(QString, accepted);
    QFETCH(QString, serverPolicy);
    QFETCH(bool, serverStateless);
    QFETCH(QString, required);
    QFETCH(int, error);
    QFETCH(bool, encrypted);
    QFETCH(bool, stateless);
    PppLinkConfig caller = callerConfig(accepted, "right");
    caller.ccp.policy = policyNamed(callerPolicy);
    PppLinkConfig server = serverConfig(required);
    server.ccp.policy = policyNamed(serverPolicy);
    server.ccp.allowStateless = serverStateless;
    LinkPair pair(std::move(caller), std::move(server));
    // Everything the caller puts on the wire, to look for clear text in it.
    QByteArray wire;
    QList<QByteArray> atServer;
    QList<QByteArray> atCaller;
    pair.server.onIpPacket = [&](ByteView packet) { atServer << hexOf(packet); };
    pair.caller.onIpPacket = [&](ByteView packet) { atCaller << hexOf(packet); };
    pair.start();
    pair.run(2min);
    QCOMPARE(pair.caller.error(), error);
    if (error != 0) {
        QCOMPARE(pair.caller.phase(), PppPhase::Dead);
        QVERIFY(!pair.caller.wasOpened());
        return;
    }
    QCOMPARE(pair.caller.phase(), PppPhase::Opened);
    QCOMPARE(pair.server.phase(), PppPhase::Opened);
    QCOMPARE(pair.caller.encrypted(), encrypted);
    QCOMPARE(pair.server.encrypted(), encrypted);
    if (encrypted) {
        // CCP agrees on each direction separately, so the options for sending and for receiving
        // are both checked.
        for (const auto& options :
             {pair.caller.ccpAgreement().send, pair.caller.ccpAgreement().receive}) {
            QVERIFY(options);
            QCOMPARE(options->strength, MppeStrength::Bits128);
            QCOMPARE(options->stateless, stateless);
        }
    }
    // 300 packets are more than the 256 after which stateful MPPE changes its key, so the stateful
    // row crosses at least one key change in either direction.
    for (int i = 0; i < 300; ++i) {
        QVERIFY(pair.caller.sendIp(pingPacket));
        // Has to be read between sendIp and run: the frame just sent is the last in the queue, and
        // run would empty it.
        wire += tunneltest::qbytes(pair.toServer.back());
        QVERIFY(pair.server.sendIp(pingPacket));
        pair.run(1s);
    }
    QCOMPARE(atServer.size(), 300);
    QCOMPARE(atCaller.size(), 300);
    QVERIFY(atServer.count(hexOf(pingPacket)) == 300 && atCaller.count(hexOf(pingPacket)) == 300);
    // The rows without encryption prove that the search works, since the text must be found there;
    // in the encrypted rows it must be absent.
    QCOMPARE(wire.contains("VANTOR-PING"), !encrypted);
    // The link stays up, keys changing underneath, as long as both run.
    pair.run(5min);
    QCOMPARE(pair.caller.phase(), PppPhase::Opened);
}

void TestPppLink::statefulLinkResynchronisesAfterALostPacket() {
    PppLinkConfig caller = callerConfig("ms", "right");
    caller.ccp.policy = EncryptionPolicy::Require;
    PppLinkConfig server = serverConfig("ms");
    server.ccp.policy = EncryptionPolicy::Require;
    server.ccp.allowStateless = false;
    LinkPair pair(std::move(caller), std::move(server));
    QList<QByteArray> atCaller;
    pair.caller.onIpPacket = [&](ByteView packet) { atCaller << hexOf(packet); };
    int encryptedFrames = 0;
    pair.loseFromServer = [&](const Bytes& frame) {
        // The counter goes up only for encrypted datagrams, because && stops at other protocols.
        // It starts from zero, so the fourth one is the packet with index 3, and as the count
        // moves on past 4, no other frame is lost.
        return protocolOf(frame) == ppp::CompressedDatagram && ++encryptedFrames == 4;
    };
    QStringList serverSaw;
    pair.start();
    pair.run(1min);
    // Hooked up only after the link is open, so the CCP negotiation itself does not appear in
    // serverSaw.
    pair.seenByServer = [&](const Bytes& frame) {
        if (protocolOf(frame) == ppp::Ccp)
            serverSaw << QString::number(decodeControlPacket(decodePppFrame(frame)->payload)->code);
    };
    QVERIFY(pair.caller.encrypted());
    // Makes sure that the case is the intended one: only with stateful encryption does a lost
    // packet leave the receiver unable to read the next.
    QVERIFY(!pair.caller.ccpAgreement().receive->stateless);
    for (int i = 0; i < 10; ++i) {
        Bytes packet = pingPacket;
        packet.push_back(static_cast<std::uint8_t>(i));
        QVERIFY(pair.server.sendIp(packet));
        // Delivers the packet and any answers before the next one is sent. The request caused by
        // packet 4 thus reaches the server in time for packet 5 to be readable again.
        pair.run(1s);
    }
    // Packet 3 was lost; packet 4 showed the gap and went unread; the caller asked for a
    // flush once (Reset-Request, code 14), and from packet 5 on everything arrived again.
    QList<QByteArray> expected;
    for (int i : {0, 1, 2, 5, 6, 7, 8, 9}) {
        Bytes packet = pingPacket;
        packet.push_back(static_cast<std::uint8_t>(i));
        expected << hexOf(packet);
    }
    QCOMPARE(atCaller, expected);
    QCOMPARE(serverSaw, QStringList{"14"});
    QCOMPARE(pair.caller.phase(), PppPhase::Opened);
}

QTEST_GUILESS_MAIN(TestPppLink)
#include "tst_ppp_link.moc"
