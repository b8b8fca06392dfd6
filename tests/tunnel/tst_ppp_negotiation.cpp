/*
 * Runs the PPP option negotiation of LCP and IPCP against itself or against hand-made packets,
 * without sockets or real waiting. A side bundles a handler, which judges options and keeps the
 * agreement, with an automaton, which keeps state and timers, and an observer, which queues sent
 * packets and records events. Tests open an automaton, bring it up, then either let two sides talk
 * through runUntilQuiet or feed one side with receive and read its answers with take. Time is a
 * SteppedClock passed into the calls, so timeouts are exact. Since the observer is a queue, a
 * side's own first Configure-Request has to be taken out before a reply can be read.
 */
#include "ppp_test_peer.h"
#include "tunnel/ppp/ipcp.h"
#include "tunnel/ppp/lcp.h"
#include "tunnel/ppp/ppp_frame.h"
#include "tunnel_test_util.h"

#include <QTest>
#include <algorithm>

using namespace vantor::tunnel;
using tunneltest::ip;
using namespace tunneltest;

// QTest::addColumn and QFETCH carry values through QVariant, so the enum has to be known to the
// meta-type system. The macro specializes a Qt template and therefore stands at global scope,
// outside the namespace below, with the fully qualified name.
Q_DECLARE_METATYPE(vantor::tunnel::AuthProtocol)

namespace {

using LcpSide = PppSide<LcpHandler>;
using IpcpSide = PppSide<IpcpHandler>;

// A fixed sequence of "random" numbers so magic numbers are predictable.
RandomSource countingRandom(std::uint8_t start) {
    // The counter lives on the heap so that copies of the lambda go on from one shared position
    // instead of restarting. A start of 1 fills four octets with 1, 2, 3, 4 and the next call
    // begins at 5; after 255 it wraps to 0.
    auto next = std::make_shared<std::uint8_t>(start);
    return [next](std::span<std::uint8_t> out) {
        for (std::uint8_t& b : out)
            b = (*next)++;
    };
}

// Matches by substring, so the order and separators of the names don't matter. "md5 pap" sets
// chapMd5 and pap but not msChapV2, as "ms" occurs nowhere in it; an empty string clears all three
// flags.
AuthSet authSet(const QString& names) {
    AuthSet set;
    set.pap = names.contains("pap");
    set.chapMd5 = names.contains("md5");
    set.msChapV2 = names.contains("ms");
    return set;
}

// Leaves the MRU at the configuration's own default, which the tests below expect to be 1400.
LcpConfig callerLcp(const QString& accepted) {
    LcpConfig config;
    config.acceptedAuth = authSet(accepted);
    config.random = countingRandom(1);
    return config;
}

LcpConfig serverLcp(const QString& required) {
    LcpConfig config;
    // Differs from the caller's 1400 so that a test can tell whose MRU ended up on which side.
    config.mru = 1450;
    config.requiredAuth = authSet(required);
    // Starts far from the caller's 1, so the two sides draw different magic numbers and loop
    // detection stays out of the way.
    config.random = countingRandom(101);
    return config;
}

// Feeds one packet to a side that expects it and returns what the side sent in answer.
Bytes packetOf(std::uint8_t code, std::uint8_t id, const PppOptions& options) {
    // Only builds the packet: the encoded options become the data behind the given code and
    // identifier. Passing it to receive and taking the answer is left to the test.
    return encodeControlPacket(code, id, encodeOptions(options));
}

// Comparing the encoded form checks types, lengths, values and order in one go, and a failure
// prints readable hex.
QByteArray optionsHex(const PppOptions& options) {
    return hexOf(encodeOptions(options));
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the test
// of the same name, which then runs once per row. The class has no fields: clocks, sides and
// configurations are locals, so no test depends on what another left behind.
class TestPppNegotiation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void callerAndServerAgreeOnAuthentication_data();
    void callerAndServerAgreeOnAuthentication();
    void lcpJudgesPeerRequests_data();
    void lcpJudgesPeerRequests();
    void answersToOurRequestChangeTheNext_data();
    void answersToOurRequestChangeTheNext();
    void nakOfAnUnacceptableAuthProtocolEndsInFailure();
    void nakedValuesTurnIntoRejectsAfterMaxFailure();
    void unansweredRequestsEndAfterMaxConfigure();
    void lostRequestIsRetransmitted();
    void peerTerminateTakesTheLayerDown();
    void localCloseSendsTerminateAndFinishes();
    void echoAndUnknownCodes();
    void protocolRejectOfLcpIsFatal();
    void ackNotMatchingTheRequestIsIgnored();
    void ipcpCallerTakesAssignedAddressAndDns();
    void ipcpServerJudgesCallerRequests_data();
    void ipcpServerJudgesCallerRequests();
    void ipcpRejectedDnsIsDropped();
    void ipcpWithoutAnyAddressFails();
    void stuckRandomSourceStillConverges();
};

// "accepted" is what the caller is willing to use and "required" is what the server may demand.
// "agreed" counts only in rows that open; the None in the failing rows is a filler.
void TestPppNegotiation::callerAndServerAgreeOnAuthentication_data() {
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QString>("required");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<AuthProtocol>("agreed");
    QTest::newRow("both take MS-CHAPv2") << "ms md5 pap"
                                         << "ms md5 pap" << true << AuthProtocol::MsChapV2;
    // PAP is the only protocol in both sets, so the server has to move away from its stronger
    // choices before the link can open.
    QTest::newRow("server steps down to PAP") << "pap"
                                              << "ms md5 pap" << true << AuthProtocol::Pap;
    // The caller would also take PAP, but the server does not list it, which leaves CHAP-MD5 as
    // the only common protocol.
    QTest::newRow("server takes the suggestion") << "md5 pap"
                                                 << "ms md5" << true << AuthProtocol::ChapMd5;
    // An empty requirement means the server asks for nothing, so the link opens without
    // authentication although the caller could provide it.
    QTest::newRow("no authentication asked") << "ms pap"
                                             << "" << true << AuthProtocol::None;
    QTest::newRow("nothing in common") << "pap"
                                       << "ms" << false << AuthProtocol::None;
    QTest::newRow("caller has nothing to offer") << ""
                                                 << "pap" << false << AuthProtocol::None;
}

void TestPppNegotiation::callerAndServerAgreeOnAuthentication() {
    QFETCH(QString, accepted);
    QFETCH(QString, required);
    QFETCH(bool, opens);
    QFETCH(AuthProtocol, agreed);
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp(accepted));
    LcpSide server(ppp::Lcp, serverLcp(required));
    // open comes first and reports "started"; up then tells the automaton that the line below is
    // usable, which makes it send its Configure-Request.
    for (auto* side : {&caller, &server}) {
        side->automaton.open(clock.now);
        side->automaton.up(clock.now);
    }
    runUntilQuiet(caller, server, clock, std::chrono::seconds(60));
    QCOMPARE(server.automaton.isOpened(), opens);
    if (opens) {
        QVERIFY(caller.automaton.isOpened());
        QCOMPARE(caller.observer.events, QStringList({"started", "up"}));
        // One decision seen from both ends: the caller is authenticated by its peer, the server
        // authenticates its peer. Both views have to name the same protocol.
        QCOMPARE(caller.handler.agreement().authByPeer, agreed);
        QCOMPARE(server.handler.agreement().authOfPeer, agreed);
        // The values cross over: the caller learns the server's 1450 and the server learns the
        // caller's 1400.
        QCOMPARE(caller.handler.agreement().peerMru, std::uint16_t(1450));
        QCOMPARE(server.handler.agreement().peerMru, std::uint16_t(1400));
        // Zero is not a valid magic number in LCP. The next two checks show that the caller's
        // number reached the server and that the two sides' numbers differ, as loop detection
        // needs.
        QVERIFY(caller.handler.agreement().ownMagic != 0);
        QCOMPARE(caller.handler.agreement().ownMagic, server.handler.agreement().peerMagic);
        QVERIFY(caller.handler.agreement().ownMagic != server.handler.agreement().ownMagic);
        // What follows holds only for rows in which the link must not open.
        return;
    }
    // The server refuses to go on without authentication it accepts: it closes the link.
    QVERIFY(server.handler.authDisagreed());
    QCOMPARE(server.observer.finished, std::optional(FinishCause::NotConverging));
    QVERIFY(!caller.automaton.isOpened());
}

// Options are written as type, length and value in hex, the length counting its own two header
// octets. Spaces in a request are for reading only. The reply column is compared as text, so it
// has to be lower case without spaces.
void TestPppNegotiation::lcpJudgesPeerRequests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("replyCode");
    QTest::addColumn<QByteArray>("replyOptions");
    const QByteArray msChapV2("0305c22381");
    QTest::newRow("MRU and magic") << QByteArray("01040578 050600000042") << int(ppp::ConfigureAck)
                                   << QByteArray("01040578050600000042");
    QTest::newRow("asynchronous options")
        << QByteArray("0206ffffffff 0702 0802") << int(ppp::ConfigureAck)
        << QByteArray("0206ffffffff07020802");
    // A protocol the caller won't use is answered with a Nak naming the one it prefers. All three
    // are accepted here, so it names MS-CHAPv2. The CHAP-MD5 row shows that an acceptable protocol
    // is taken as it is, without bargaining for a better one.
    QTest::newRow("MS-CHAP v1 refused")
        << QByteArray("0305c22380") << int(ppp::ConfigureNak) << msChapV2;
    QTest::newRow("EAP refused") << QByteArray("0304c227") << int(ppp::ConfigureNak) << msChapV2;
    QTest::newRow("CHAP-MD5 accepted")
        << QByteArray("0305c22305") << int(ppp::ConfigureAck) << QByteArray("0305c22305");
    // 0x0064 is 100, too small to work with, and the Nak suggests 0x0240, which is 576.
    QTest::newRow("tiny MRU") << QByteArray("01040064") << int(ppp::ConfigureNak)
                              << QByteArray("01040240");
    // A Reject takes precedence over a Nak. The last option alone would earn a Nak, as in the
    // MS-CHAP v1 row, and the MRU alone an Ack, but the reply lists only the unknown option. The
    // others are judged again once the peer repeats its request without it.
    QTest::newRow("unknown option rejected alone")
        << QByteArray("01040578 0d0306 0305c22380") << int(ppp::ConfigureReject)
        << QByteArray("0d0306");
    // Length 5 leaves three value octets where an MRU has two. The option is returned whole
    // instead of being read as a number.
    QTest::newRow("malformed MRU rejected")
        << QByteArray("0105057800") << int(ppp::ConfigureReject) << QByteArray("0105057800");
    QTest::newRow("quality protocol rejected")
        << QByteArray("0408c02500000064") << int(ppp::ConfigureReject)
        << QByteArray("0408c02500000064");
}

void TestPppNegotiation::lcpJudgesPeerRequests() {
    QFETCH(QByteArray, request);
    QFETCH(int, replyCode);
    QFETCH(QByteArray, replyOptions);
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp("ms md5 pap"));
    caller.automaton.open(clock.now);
    caller.automaton.up(clock.now);
    QVERIFY(caller.observer.take().has_value()); // our own Configure-Request
    caller.automaton.receive(
        clock.now, encodeControlPacket(ppp::ConfigureRequest, 77, hex(request.constData())));
    const auto reply = caller.observer.take();
    QVERIFY(reply);
    QCOMPARE(int(reply->packet.code), replyCode);
    // The reply has to repeat the request's identifier, since that is how the peer matches the
    // two; 77 is unlikely to appear by accident.
    QCOMPARE(int(reply->packet.identifier), 77);
    QCOMPARE(hexOf(reply->packet.data), replyOptions);
}

// For a Reject, answerOptions is a bare list of one-octet option types; for a Nak it holds
// complete encoded options. Where hasMru is false, the 0 in the mru column is not looked at.
void TestPppNegotiation::answersToOurRequestChangeTheNext_data() {
    QTest::addColumn<int>("answerCode");
    QTest::addColumn<QByteArray>("answerOptions");
    QTest::addColumn<bool>("hasMru");
    QTest::addColumn<int>("mru");
    QTest::addColumn<bool>("hasMagic");
    QTest::addColumn<bool>("magicChanged");
    QTest::newRow("magic rejected")
        << int(ppp::ConfigureReject) << QByteArray("05") << true << 1400 << false << false;
    QTest::newRow("MRU rejected") << int(ppp::ConfigureReject) << QByteArray("01") << false << 0
                                  << true << false;
    // 0x051c is 1308, which is below the 1400 we asked for but still usable, so the next request
    // carries it.
    QTest::newRow("MRU Nak'ed lower")
        << int(ppp::ConfigureNak) << QByteArray("0104051c") << true << 1308 << true << false;
    // 0x0100 is 256, less than the 576 minimum. The caller does not follow the suggestion but
    // leaves the option out, which puts the default MRU in force.
    QTest::newRow("MRU Nak'ed below minimum")
        << int(ppp::ConfigureNak) << QByteArray("01040100") << false << 0 << true << false;
    // The row asks only that the next magic number differs from the first, not that it equals the
    // suggested value.
    QTest::newRow("magic Nak'ed") << int(ppp::ConfigureNak) << QByteArray("050612345678") << true
                                  << 1400 << true << true;
}

void TestPppNegotiation::answersToOurRequestChangeTheNext() {
    QFETCH(int, answerCode);
    QFETCH(QByteArray, answerOptions);
    QFETCH(bool, hasMru);
    QFETCH(int, mru);
    QFETCH(bool, hasMagic);
    QFETCH(bool, magicChanged);
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp("pap"));
    caller.automaton.open(clock.now);
    caller.automaton.up(clock.now);
    const auto first = caller.observer.take();
    QVERIFY(first);
    // MRU comes first and the magic number second. The comparison of magic numbers further down
    // reads index 1 and relies on this order.
    QCOMPARE(first->options.size(), std::size_t(2));
    // A Nak gives new values; a Reject lists option types and repeats the values we sent.
    PppOptions answer;
    const Bytes answerBytes = hex(answerOptions.constData());
    if (answerCode == ppp::ConfigureReject) {
        // Copying the options out of our own request gives the Reject exactly the values that were
        // sent. The type list "05", for example, picks the magic number option and leaves the MRU.
        for (const std::uint8_t type : answerBytes)
            for (const PppOption& sent : first->options)
                if (sent.type == type)
                    answer.push_back(sent);
    } else {
        const auto named = decodeOptions(answerBytes);
        QVERIFY(named.ok());
        answer = *named;
    }
    caller.automaton.receive(clock.now, packetOf(static_cast<std::uint8_t>(answerCode),
                                                 first->packet.identifier, answer));
    const auto next = caller.observer.take();
    QVERIFY(next);
    QCOMPARE(int(next->packet.code), int(ppp::ConfigureRequest));
    // Changed contents need a new identifier, otherwise a late answer to the first request could
    // be taken for an answer to this one.
    QVERIFY(next->packet.identifier != first->packet.identifier);
    // Optionals keep "option absent" apart from "option present with value 0".
    std::optional<std::uint16_t> nextMru;
    std::optional<std::uint32_t> nextMagic;
    for (const PppOption& o : next->options) {
        if (o.type == lcp::Mru)
            nextMru = optionU16(o);
        if (o.type == lcp::MagicNumber)
            nextMagic = optionU32(o);
    }
    QCOMPARE(nextMru.has_value(), hasMru);
    if (hasMru)
        QCOMPARE(int(*nextMru), mru);
    // Has to come before the dereference below: QCOMPARE returns from the test on a mismatch, so
    // nextMagic is known to hold a value whenever hasMagic is true.
    QCOMPARE(nextMagic.has_value(), hasMagic);
    if (hasMagic)
        QCOMPARE(*nextMagic != *optionU32(first->options.at(1)), magicChanged);
    // Acknowledging the changed request completes our half.
    caller.automaton.receive(
        clock.now,
        encodeControlPacket(ppp::ConfigureAck, next->packet.identifier, next->packet.data));
    // Not Opened yet, because the peer has sent no Configure-Request of its own for us to
    // acknowledge.
    QCOMPARE(caller.automaton.state(), AutomatonState::AckReceived);
    // Without an MRU option on the wire, the agreement falls back to the protocol default instead
    // of the 1400 we wanted.
    QCOMPARE(int(caller.handler.agreement().ownMru), hasMru ? mru : int(lcp::DefaultMru));
}

void TestPppNegotiation::nakOfAnUnacceptableAuthProtocolEndsInFailure() {
    // A server that insists on PAP while we accept only MS-CHAPv2.
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp("ms"));
    caller.automaton.open(clock.now);
    caller.automaton.up(clock.now);
    caller.observer.take();
    const PppOptions papOnly = {
        makeOption(lcp::AuthenticationProtocol, authOptionValue(AuthProtocol::Pap))};
    int naks = 0;
    // The upper bound only keeps a broken automaton from looping for ever; the loop is expected to
    // leave through the break. A new identifier per round makes each packet a fresh request.
    for (std::uint8_t id = 1; id < 20; ++id) {
        caller.automaton.receive(clock.now, packetOf(ppp::ConfigureRequest, id, papOnly));
        const auto reply = caller.observer.take();
        QVERIFY(reply);
        if (reply->packet.code != ppp::ConfigureNak) {
            // After Max-Failure Naks the automaton gives up rather than dropping authentication.
            QCOMPARE(int(reply->packet.code), int(ppp::TerminateRequest));
            break;
        }
        // The suggestion stays at MS-CHAPv2 however often the server insists on PAP.
        QCOMPARE(optionsHex(reply->options), QByteArray("0305c22381"));
        ++naks;
    }
    QCOMPARE(naks, AutomatonLimits{}.maxFailure);
    QVERIFY(caller.handler.authDisagreed());
    // Giving up still goes through an orderly shutdown: the automaton waits in Closing for the
    // Terminate-Ack and then reaches Closed. The cause reported at the end is the failed
    // negotiation, not the Terminate exchange.
    QCOMPARE(caller.automaton.state(), AutomatonState::Closing);
    caller.automaton.receive(clock.now, encodeControlPacket(ppp::TerminateAck, 1, {}));
    QCOMPARE(caller.automaton.state(), AutomatonState::Closed);
    QCOMPARE(caller.observer.finished, std::optional(FinishCause::NotConverging));
}

void TestPppNegotiation::nakedValuesTurnIntoRejectsAfterMaxFailure() {
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp("pap"));
    caller.automaton.open(clock.now);
    caller.automaton.up(clock.now);
    caller.observer.take();
    // 100 is below the minimum, so the value itself is refused although the option is known.
    const PppOptions tinyMru = {makeOptionU16(lcp::Mru, 100)};
    QList<int> codes;
    for (std::uint8_t id = 1; id <= 7; ++id) {
        caller.automaton.receive(clock.now, packetOf(ppp::ConfigureRequest, id, tinyMru));
        codes << caller.observer.take()->packet.code;
    }
    // Code 3 is Configure-Nak and 4 is Configure-Reject. After five Naks the same value is
    // rejected. Unlike with authentication, the link can live without this option, so the
    // negotiation goes on instead of terminating.
    QCOMPARE(codes, QList<int>({3, 3, 3, 3, 3, 4, 4}));
    QVERIFY(!caller.handler.authDisagreed());
}

void TestPppNegotiation::unansweredRequestsEndAfterMaxConfigure() {
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp("pap"));
    caller.automaton.open(clock.now);
    caller.automaton.up(clock.now);
    int requests = 0;
    // The first request is already queued, so it is counted before time moves. Each tick then
    // either sends another request and sets a new deadline, or gives up and leaves none, which
    // ends the loop. The count thus includes the first transmission as well as the repeats.
    while (caller.automaton.nextDeadline()) {
        while (caller.observer.take())
            ++requests;
        const TimePoint before = clock.now;
        clock.advanceTo(caller.automaton.nextDeadline());
        // The interval stays at three seconds; there is no back-off between attempts.
        QCOMPARE(clock.now - before, Duration(std::chrono::seconds(3)));
        caller.automaton.tick(clock.now);
    }
    QCOMPARE(requests, AutomatonLimits{}.maxConfigure);
    // Stopped rather than Closed, because nobody closed this side locally: it ran out of attempts
    // while still open.
    QCOMPARE(caller.automaton.state(), AutomatonState::Stopped);
    QCOMPARE(caller.observer.finished, std::optional(FinishCause::NoReply));
}

void TestPppNegotiation::lostRequestIsRetransmitted() {
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp("pap"));
    LcpSide server(ppp::Lcp, serverLcp("pap"));
    for (auto* side : {&caller, &server}) {
        side->automaton.open(clock.now);
        side->automaton.up(clock.now);
    }
    const TimePoint start = clock.now;
    // Drops the first packet sent by the caller, its Configure-Request. The server's own request
    // still gets through, so only the caller's half waits for the restart timer.
    runUntilQuiet(caller, server, clock, std::chrono::seconds(60), /*dropFromA=*/1);
    QVERIFY(caller.automaton.isOpened());
    QVERIFY(server.automaton.isOpened());
    // It took one restart interval to notice the loss.
    QCOMPARE(clock.now - start, Duration(std::chrono::seconds(3)));
}

void TestPppNegotiation::peerTerminateTakesTheLayerDown() {
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp("pap"));
    LcpSide server(ppp::Lcp, serverLcp(""));
    for (auto* side : {&caller, &server}) {
        side->automaton.open(clock.now);
        side->automaton.up(clock.now);
    }
    runUntilQuiet(caller, server, clock, std::chrono::seconds(10));
    QVERIFY(caller.automaton.isOpened());
    // The server closes an established link, so its Terminate-Request reaches a caller that is
    // still open.
    server.automaton.close(clock.now);
    runUntilQuiet(caller, server, clock, std::chrono::seconds(60));
    // "down" has to precede "finished": whatever runs on top is told to stop before the layer
    // itself is done.
    QCOMPARE(caller.observer.events, QStringList({"started", "up", "down", "finished"}));
    QCOMPARE(caller.observer.finished, std::optional(FinishCause::PeerTerminated));
    // The two ends finish in different states: the side that was told to stop is Stopped, the side
    // that called close is Closed. The causes differ in the same way.
    QCOMPARE(caller.automaton.state(), AutomatonState::Stopped);
    QCOMPARE(server.observer.finished, std::optional(FinishCause::ClosedLocally));
    QCOMPARE(server.automaton.state(), AutomatonState::Closed);
}

void TestPppNegotiation::localCloseSendsTerminateAndFinishes() {
    // A peer that never answers the Terminate-Request: Max-Terminate tries, then finished.
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp("pap"));
    caller.automaton.open(clock.now);
    caller.automaton.up(clock.now);
    // Removes the Configure-Request, so that every packet seen in the loop below has to be a
    // Terminate-Request.
    caller.observer.take();
    caller.automaton.close(clock.now);
    int terminates = 0;
    // Packets are drained before the clock jumps to the deadline; the last tick sends nothing and
    // clears the deadline, which ends the loop.
    while (caller.automaton.nextDeadline()) {
        while (auto packet = caller.observer.take()) {
            QCOMPARE(int(packet->packet.code), int(ppp::TerminateRequest));
            ++terminates;
        }
        clock.advanceTo(caller.automaton.nextDeadline());
        caller.automaton.tick(clock.now);
    }
    QCOMPARE(terminates, AutomatonLimits{}.maxTerminate);
    QCOMPARE(caller.automaton.state(), AutomatonState::Closed);
    QCOMPARE(caller.observer.finished, std::optional(FinishCause::ClosedLocally));
}

void TestPppNegotiation::echoAndUnknownCodes() {
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp("pap"));
    LcpSide server(ppp::Lcp, serverLcp(""));
    std::optional<std::uint16_t> rejectedProtocol;
    std::optional<std::uint8_t> echoReplyId;
    // Both callbacks write into optionals, so "not called" can be told apart from a call with 0.
    caller.handler.onProtocolRejected = [&](std::uint16_t p) { rejectedProtocol = p; };
    caller.handler.onEchoReply = [&](std::uint8_t id) { echoReplyId = id; };
    for (auto* side : {&caller, &server}) {
        side->automaton.open(clock.now);
        side->automaton.up(clock.now);
    }
    runUntilQuiet(caller, server, clock, std::chrono::seconds(10));
    QVERIFY(caller.automaton.isOpened());

    // An Echo-Request gets our magic number and the request's data back.
    caller.automaton.receive(clock.now,
                             encodeControlPacket(ppp::EchoRequest, 9, hex("00000000 abcd")));
    auto reply = caller.observer.take();
    QVERIFY(reply);
    QCOMPARE(int(reply->packet.code), int(ppp::EchoReply));
    QCOMPARE(int(reply->packet.identifier), 9);
    // The first four octets of echo data are the sender's magic number. The request carried zeros
    // there, and the reply has to carry the caller's own number instead, while the trailing abcd
    // comes back unchanged.
    QCOMPARE(hexOf(reply->packet.data.subspan(0, 4)), hexOf(caller.handler.echoRequestData()));
    QCOMPARE(hexOf(reply->packet.data.subspan(4)), QByteArray("abcd"));

    // Our own Echo-Request reaches the peer and its reply reaches us.
    const std::uint8_t echoId =
        caller.automaton.sendPacket(ppp::EchoRequest, caller.handler.echoRequestData());
    pump(caller, server, clock);
    // sendPacket returns the identifier it used, so the callback's value proves that this very
    // request was answered.
    QCOMPARE(echoReplyId, std::optional(echoId));

    // A code LCP does not have is Code-Rejected with the packet inside.
    const Bytes strange = encodeControlPacket(42, 3, hex("0102"));
    caller.automaton.receive(clock.now, strange);
    reply = caller.observer.take();
    QVERIFY(reply);
    QCOMPARE(int(reply->packet.code), int(ppp::CodeReject));
    // The rejected packet comes back whole, header included, so the peer can see which code was
    // refused.
    QCOMPARE(hexOf(reply->packet.data), hexOf(strange));

    // The peer refusing IPCP is reported and LCP stays up.
    caller.automaton.receive(clock.now,
                             encodeControlPacket(ppp::ProtocolReject, 4, hex("8021 0101 0004")));
    // A Protocol-Reject starts with the refused protocol number, here 0x8021, followed by the
    // packet that was refused. Only the number is handed to the callback.
    QCOMPARE(rejectedProtocol, std::optional<std::uint16_t>(ppp::Ipcp));
    QVERIFY(caller.automaton.isOpened());
    // The peer refusing an Echo code is tolerated too.
    caller.automaton.receive(clock.now,
                             encodeControlPacket(ppp::CodeReject, 5, hex("0901 0008 00000000")));
    QVERIFY(caller.automaton.isOpened());
}

void TestPppNegotiation::protocolRejectOfLcpIsFatal() {
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp("pap"));
    LcpSide server(ppp::Lcp, serverLcp(""));
    for (auto* side : {&caller, &server}) {
        side->automaton.open(clock.now);
        side->automaton.up(clock.now);
    }
    runUntilQuiet(caller, server, clock, std::chrono::seconds(10));
    // The refused packet starts with code 01, a Configure-Request. LCP cannot negotiate without
    // that code, so this rejection ends the link, unlike the refused echo code 09 in the test
    // above.
    caller.automaton.receive(clock.now, encodeControlPacket(ppp::CodeReject, 4, hex("0101 0004")));
    // The link is still shutting down at this point, so cause() can already be read and "down" is
    // the last event, with "finished" yet to come.
    QCOMPARE(caller.automaton.state(), AutomatonState::Stopping);
    QCOMPARE(caller.automaton.cause(), FinishCause::PeerRejected);
    QCOMPARE(caller.observer.events.last(), QStringLiteral("down"));
}

void TestPppNegotiation::ackNotMatchingTheRequestIsIgnored() {
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, callerLcp("pap"));
    caller.automaton.open(clock.now);
    caller.automaton.up(clock.now);
    const auto request = caller.observer.take();
    QVERIFY(request);
    // Another identifier, or other option values, leave the request unanswered.
    caller.automaton.receive(
        clock.now, encodeControlPacket(ppp::ConfigureAck,
                                       static_cast<std::uint8_t>(request->packet.identifier + 1),
                                       request->packet.data));
    // Staying in RequestSent means the request is still open and its timer still applies.
    QCOMPARE(caller.automaton.state(), AutomatonState::RequestSent);
    caller.automaton.receive(clock.now, packetOf(ppp::ConfigureAck, request->packet.identifier,
                                                 {makeOptionU16(lcp::Mru, 1400)}));
    // This time the identifier is right and 1400 is the value we sent, but the magic number is
    // missing. An Ack has to repeat the complete option list.
    QCOMPARE(caller.automaton.state(), AutomatonState::RequestSent);
    // A Reject naming an option we never sent is ignored as well.
    caller.automaton.receive(clock.now, packetOf(ppp::ConfigureReject, request->packet.identifier,
                                                 {makeOption(lcp::QualityProtocol)}));
    // An ignored answer must not trigger a new request either, as that would change the identifier
    // the final Ack below depends on.
    QVERIFY(!caller.observer.take().has_value());
    caller.automaton.receive(
        clock.now,
        encodeControlPacket(ppp::ConfigureAck, request->packet.identifier, request->packet.data));
    QCOMPARE(caller.automaton.state(), AutomatonState::AckReceived);
}

void TestPppNegotiation::ipcpCallerTakesAssignedAddressAndDns() {
    SteppedClock clock;
    // No own address is configured, so the caller asks with 0.0.0.0. The server Naks with the
    // address and DNS servers it wants to hand out, the caller repeats them, and the server
    // acknowledges.
    IpcpConfig callerConfig;
    callerConfig.requestDns = true;
    IpcpConfig serverConfig;
    serverConfig.ownAddress = ip(10, 0, 0, 1);
    serverConfig.assignAddress = ip(10, 0, 0, 2);
    serverConfig.primaryDns = ip(10, 0, 0, 53);
    serverConfig.secondaryDns = ip(10, 0, 1, 53);
    IpcpSide caller(ppp::Ipcp, callerConfig);
    IpcpSide server(ppp::Ipcp, serverConfig);
    for (auto* side : {&caller, &server}) {
        side->automaton.open(clock.now);
        side->automaton.up(clock.now);
    }
    runUntilQuiet(caller, server, clock, std::chrono::seconds(30));
    QVERIFY(caller.automaton.isOpened());
    QVERIFY(server.automaton.isOpened());
    const IpcpAgreement& got = caller.handler.agreement();
    // The server's assignAddress becomes the caller's own address, and the server's own address
    // becomes the caller's peer address. The last two checks confirm the mirror image on the
    // server.
    QCOMPARE(got.ownAddress, ip(10, 0, 0, 2));
    QCOMPARE(got.peerAddress, ip(10, 0, 0, 1));
    QCOMPARE(got.primaryDns, ip(10, 0, 0, 53));
    QCOMPARE(got.secondaryDns, ip(10, 0, 1, 53));
    QCOMPARE(server.handler.agreement().peerAddress, ip(10, 0, 0, 2));
    QCOMPARE(server.handler.agreement().ownAddress, ip(10, 0, 0, 1));
}

void TestPppNegotiation::ipcpServerJudgesCallerRequests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("replyCode");
    QTest::addColumn<QByteArray>("replyOptions");
    QTest::newRow("asks for everything")
        << QByteArray("030600000000 810600000000") << int(ppp::ConfigureNak)
        << QByteArray("03060a000002 81060a000035");
    QTest::newRow("takes what was given")
        << QByteArray("03060a000002 81060a000035") << int(ppp::ConfigureAck)
        << QByteArray("03060a000002 81060a000035");
    QTest::newRow("own idea of an address")
        << QByteArray("0306c0a80105") << int(ppp::ConfigureNak) << QByteArray("03060a000002");
    // The zero address alone would get a Nak, but the Reject takes precedence and names only the
    // option the server cannot serve.
    QTest::newRow("no secondary DNS to give")
        << QByteArray("030600000000 830600000000") << int(ppp::ConfigureReject)
        << QByteArray("830600000000");
    // The address is already right here, so only the compression option comes back.
    QTest::newRow("header compression refused")
        << QByteArray("0306 0a000002 0206002d0f01") << int(ppp::ConfigureReject)
        << QByteArray("0206002d0f01");
    QTest::newRow("WINS refused") << QByteArray("820600000000") << int(ppp::ConfigureReject)
                                  << QByteArray("820600000000");
}

void TestPppNegotiation::ipcpServerJudgesCallerRequests() {
    QFETCH(QByteArray, request);
    QFETCH(int, replyCode);
    QFETCH(QByteArray, replyOptions);
    SteppedClock clock;
    // secondaryDns is left unset on purpose; the row without a secondary DNS depends on it.
    IpcpConfig config;
    config.ownAddress = ip(10, 0, 0, 1);
    config.assignAddress = ip(10, 0, 0, 2);
    config.primaryDns = ip(10, 0, 0, 53);
    IpcpSide server(ppp::Ipcp, config);
    server.automaton.open(clock.now);
    server.automaton.up(clock.now);
    server.observer.take();
    server.automaton.receive(
        clock.now, encodeControlPacket(ppp::ConfigureRequest, 7, hex(request.constData())));
    const auto reply = server.observer.take();
    QVERIFY(reply);
    QCOMPARE(int(reply->packet.code), replyCode);
    // Decoding and encoding the expected text again removes the spaces used in the table.
    QCOMPARE(hexOf(reply->packet.data), hexOf(hex(replyOptions.constData())));
}

void TestPppNegotiation::ipcpRejectedDnsIsDropped() {
    SteppedClock clock;
    IpcpConfig config;
    config.requestDns = true;
    IpcpSide caller(ppp::Ipcp, config);
    caller.automaton.open(clock.now);
    caller.automaton.up(clock.now);
    auto request = caller.observer.take();
    // The first request asks for the address and both DNS servers, all with value zero.
    QCOMPARE(optionsHex(request->options), QByteArray("030600000000810600000000830600000000"));
    caller.automaton.receive(clock.now, packetOf(ppp::ConfigureReject, request->packet.identifier,
                                                 {makeOptionU32(ipcp::SecondaryDns, 0)}));
    // Answers have to carry the identifier of the latest request, so the variable is replaced
    // after each step.
    request = caller.observer.take();
    QCOMPARE(optionsHex(request->options), QByteArray("030600000000810600000000"));
    caller.automaton.receive(clock.now,
                             packetOf(ppp::ConfigureNak, request->packet.identifier,
                                      {makeOptionU32(ipcp::IpAddress, ip(192, 168, 30, 10)),
                                       makeOptionU32(ipcp::PrimaryDns, ip(192, 168, 30, 1))}));
    request = caller.observer.take();
    QCOMPARE(optionsHex(request->options), QByteArray("0306c0a81e0a8106c0a81e01"));
}

void TestPppNegotiation::ipcpWithoutAnyAddressFails() {
    // A server that rejects the address option leaves a caller without an address: IPCP fails.
    SteppedClock clock;
    IpcpSide caller(ppp::Ipcp, IpcpConfig{});
    caller.automaton.open(clock.now);
    caller.automaton.up(clock.now);
    const auto request = caller.observer.take();
    // Handing back the complete option list takes away the address option, the only way this
    // caller could have learned an address.
    caller.automaton.receive(
        clock.now, packetOf(ppp::ConfigureReject, request->packet.identifier, request->options));
    QCOMPARE(caller.automaton.state(), AutomatonState::Closing);
    QCOMPARE(caller.automaton.cause(), FinishCause::NotConverging);
}

void TestPppNegotiation::stuckRandomSourceStillConverges() {
    // Both sides draw the same magic number every time, as a looped-back line would show: the
    // loop detection Naks until Max-Failure, then the option is rejected and LCP opens.
    const RandomSource zeros = [](std::span<std::uint8_t> out) { std::ranges::fill(out, 0); };
    LcpConfig a = callerLcp("pap");
    // Replaces the counting source from the helper. Drawing again after a Nak yields the same
    // number, so a new draw cannot resolve the clash.
    a.random = zeros;
    LcpConfig b = serverLcp("pap");
    b.random = zeros;
    SteppedClock clock;
    LcpSide caller(ppp::Lcp, a);
    LcpSide server(ppp::Lcp, b);
    for (auto* side : {&caller, &server}) {
        side->automaton.open(clock.now);
        side->automaton.up(clock.now);
    }
    runUntilQuiet(caller, server, clock, std::chrono::seconds(60));
    QVERIFY(caller.automaton.isOpened());
    QVERIFY(server.automaton.isOpened());
}

// Provides a main with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestPppNegotiation)
#include "tst_ppp_negotiation.moc"
