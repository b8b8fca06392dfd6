/*
 * Dials a caller and a line gateway against each other in memory, without sockets or real waiting,
 * and checks how each dial ends. Two queues stand for the wire: a tunnel's send callback appends a
 * datagram, and the loop in run() takes it out, hands it to the other tunnel and polls that side's
 * session. When both queues are empty, simulated time jumps to the next deadline of either
 * session, so minutes of timeouts pass at once. The tests set the dial's conditions through
 * Options, then compare progress names, error numbers, addresses and byte counts.
 */
#include "tunnel/base/dial_error.h"
#include "tunnel/l2tp/l2tp_tunnel.h"
#include "tunnel/ppp/dial_session.h"
#include "tunnel_test_util.h"

#include <QTest>
#include <deque>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;
using tunneltest::ip;

namespace {

using namespace std::chrono_literals;

RandomSource seeded(std::uint8_t seed) {
    return tunneltest::seeded(seed, 53);
}

// The defaults describe a dial that connects with MS-CHAPv2; a failure case changes what it needs.
// The protocol lists are searched for the words "pap", "md5" and "ms", so their order does not
// matter.
struct Options {
    QString accepted = "pap md5 ms";
    QString required = "ms";
    std::string password = "right";
    bool serverAssigns = true;
    bool serverSilent = false;
    bool serverRefusesCall = false;
    // Dial derives six seeds from this, seed to seed + 5, one for each random source.
    std::uint8_t seed = 1;
};

// The dialer and the line gateway, each a DialSession on an L2TP tunnel, joined by a wire.
struct Dial {
    // Declared before the tunnels, whose send callbacks write here, so the queues are built first
    // and destroyed last.
    std::deque<Bytes> toServer;
    std::deque<Bytes> toCaller;
    L2tpTunnel callerTunnel;
    L2tpTunnel serverTunnel;
    DialSession caller;
    DialSession server;
    // Simulated time, moved forward by run() alone; nothing here reads the real clock.
    TimePoint now{std::chrono::seconds(100)};
    Options options;
    QStringList progress;
    QList<QByteArray> atServer;
    QList<QByteArray> atCaller;

    static PppLinkConfig callerConfig(const Options& o) {
        PppLinkConfig c;
        c.lcp.acceptedAuth = {o.accepted.contains("pap"), o.accepted.contains("md5"),
                              o.accepted.contains("ms")};
        c.lcp.random = seeded(o.seed);
        c.ipcp.requestDns = true;
        c.credentials = Credentials("ravelmesh03\\alice", o.password);
        c.random = seeded(o.seed + 1);
        return c;
    }
    static PppLinkConfig serverConfig(const Options& o) {
        PppLinkConfig c;
        c.lcp.requiredAuth = {o.required.contains("pap"), o.required.contains("md5"),
                              o.required.contains("ms")};
        c.lcp.random = seeded(o.seed + 2);
        c.ipcp.ownAddress = ip(172, 31, 0, 1);
        // Zero means the gateway has no address to give, which the "IPCP refused" case relies on.
        c.ipcp.assignAddress = o.serverAssigns ? ip(172, 31, 0, 7) : 0;
        c.ipcp.primaryDns = ip(172, 31, 0, 53);
        c.ipcp.secondaryDns = ip(172, 31, 1, 53);
        // Knows one account, whose password stays "right" whatever Options says, so a wrong
        // password is wrong on the caller's side. Both forms are stored because CHAP-MD5 needs the
        // clear password, while MS-CHAPv2 can be checked from the NT hash.
        c.lookup = [](std::string_view name) -> std::optional<StoredCredential> {
            if (name != "ravelmesh03\\alice")
                return std::nullopt;
            StoredCredential stored;
            stored.clearPassword = "right";
            stored.ntHash = ntPasswordHash("right");
            return stored;
        };
        c.random = seeded(o.seed + 3);
        return c;
    }
    static L2tpTunnelConfig tunnelConfig(bool server, std::uint8_t seed) {
        L2tpTunnelConfig c;
        c.server = server;
        c.random = seeded(seed);
        return c;
    }

    // The callbacks capture this, so a Dial must stay where it was built: a copy's callbacks would
    // still write to the first object.
    explicit Dial(Options o)
        : callerTunnel(tunnelConfig(false, o.seed + 4),
                       [this](const Bytes& d) { toServer.push_back(d); }),
          serverTunnel(tunnelConfig(true, o.seed + 5),
                       [this](const Bytes& d) { toCaller.push_back(d); }),
          caller(callerTunnel, callerConfig(o)), server(serverTunnel, serverConfig(o)), options(o) {
        caller.onProgress = [this](DialProgress p) { progress << dialProgressName(p); };
        caller.onIpPacket = [this](ByteView p) { atCaller << hexOf(p); };
        server.onIpPacket = [this](ByteView p) { atServer << hexOf(p); };
        if (o.serverRefusesCall) {
            // Just sets a flag; run() hangs up once receive() and poll() have returned, so the
            // session is not ended from inside its own tunnel's callback.
            serverTunnel.onState = [this](TunnelState s) {
                if (s == TunnelState::WaitCallConnect)
                    refuseCall = true;
            };
        }
    }
    bool refuseCall = false;

    // Delivers what is queued, then jumps to the next deadline, until none is left or the next
    // lies after the limit. Starting at 100 s with 2 min, a deadline at 220 s is still handled and
    // one at 221 s is not. On return the time is that of the last deadline handled, not the end of
    // the limit.
    void run(Duration limit) {
        const TimePoint end = now + limit;
        for (;;) {
            while (!toServer.empty() || !toCaller.empty()) {
                while (!toServer.empty()) {
                    // Copied before the pop, which destroys the queue's own element.
                    const Bytes d = toServer.front();
                    toServer.pop_front();
                    // The datagram is already popped, so a silent gateway loses it and the loop
                    // still ends.
                    if (options.serverSilent)
                        continue;
                    serverTunnel.receive(now, d);
                    server.poll(now);
                    if (refuseCall) {
                        // Cleared first so that one refusal hangs up once.
                        refuseCall = false;
                        server.hangUp(now);
                    }
                }
                while (!toCaller.empty()) {
                    const Bytes d = toCaller.front();
                    toCaller.pop_front();
                    callerTunnel.receive(now, d);
                    caller.poll(now);
                }
            }
            const Deadline next = earliest(caller.nextDeadline(), server.nextDeadline());
            if (!next || *next > end)
                return;
            // An overdue deadline must not turn time back: with now at 100 s and a deadline at 99
            // s, time stays at 100 s.
            now = std::max(now, *next);
            caller.tick(now);
            server.tick(now);
        }
    }

    // Two simulated minutes have to cover the slowest outcome, the caller giving up on a silent
    // line.
    void dial() {
        caller.start(now);
        run(2min);
    }
};

// An ICMP echo request from the caller's address to the gateway's.
const char* const echoRequest =
    "45000054 0000 4000 4001 0000 ac1f0007 ac1f0001 0800 0000 1234 0001";

} // namespace

class TestDialSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dialConnectsAndCarriesTraffic();
    void failedDialsEndWithTheirError_data();
    void failedDialsEndWithTheirError();
    void gatewayDroppingTheLinkIsADisconnection();
    void hangUpDuringTheDial_data();
    void hangUpDuringTheDial();
    void twoDialsOneAfterTheOther();
};

void TestDialSession::dialConnectsAndCarriesTraffic() {
    Dial d(Options{});
    d.dial();
    QCOMPARE(d.caller.progress(), DialProgress::Connected);
    // The whole list is compared, so a repeated, missing or misplaced step fails too.
    QCOMPARE(d.progress, QStringList({"connecting", "carrier-up", "authenticating", "authenticated",
                                      "connected"}));
    QCOMPARE(d.server.progress(), DialProgress::Connected);
    const IpcpAgreement& projection = d.caller.link().ipcpAgreement();
    QCOMPARE(projection.ownAddress, ip(172, 31, 0, 7));
    QCOMPARE(projection.peerAddress, ip(172, 31, 0, 1));
    QCOMPARE(projection.primaryDns, ip(172, 31, 0, 53));
    QCOMPARE(projection.secondaryDns, ip(172, 31, 1, 53));
    // The caller accepts all three protocols, but the gateway requires just MS-CHAPv2, which
    // settles the choice.
    QCOMPARE(d.caller.link().lcpAgreement().authByPeer, AuthProtocol::MsChapV2);
    QCOMPARE(QString::fromStdString(d.server.link().peerName()),
             QStringLiteral("ravelmesh03\\alice"));

    const Bytes request = hex(echoRequest);
    QVERIFY(d.caller.sendIp(request));
    QVERIFY(d.caller.sendIp(request));
    // The same bytes go the other way although their addresses do not fit that direction; the test
    // looks at counts and sizes only.
    QVERIFY(d.server.sendIp(request));
    d.run(1s);
    QCOMPARE(d.atServer.size(), 2);
    QCOMPARE(d.atCaller.size(), 1);
    // Counts the IP packets without PPP or L2TP framing: two requests of 28 bytes make 56.
    QCOMPARE(d.caller.statistics().bytesSent, std::uint64_t(2 * request.size()));
    QCOMPARE(d.caller.statistics().packetsSent, std::uint64_t(2));
    QCOMPARE(d.caller.statistics().bytesReceived, std::uint64_t(request.size()));
    QCOMPARE(d.server.statistics().bytesReceived, std::uint64_t(2 * request.size()));

    d.caller.hangUp(d.now);
    d.run(1min);
    QCOMPARE(d.caller.progress(), DialProgress::Disconnected);
    QCOMPARE(d.caller.error(), 0);
    QVERIFY(d.caller.finished());
    QCOMPARE(d.server.progress(), DialProgress::Disconnected);
    QVERIFY(d.server.finished());
    QVERIFY(!d.caller.sendIp(request));
}

void TestDialSession::failedDialsEndWithTheirError_data() {
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QString>("required");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("serverAssigns");
    QTest::addColumn<bool>("serverSilent");
    QTest::addColumn<bool>("serverRefusesCall");
    QTest::addColumn<int>("error");
    // The first three rows allow one protocol each, so every protocol is shown to report a wrong
    // password as 691.
    QTest::newRow("wrong password, MS-CHAPv2") << "ms"
                                               << "ms"
                                               << "wrong" << true << false << false << 691;
    QTest::newRow("wrong password, PAP") << "pap"
                                         << "pap"
                                         << "wrong" << true << false << false << 691;
    QTest::newRow("wrong password, CHAP-MD5") << "md5"
                                              << "md5"
                                              << "wrong" << true << false << false << 691;
    // The password is right here; the dial fails because the two lists share no protocol.
    QTest::newRow("no common protocol") << "ms"
                                        << "pap md5"
                                        << "right" << true << false << false << 919;
    QTest::newRow("IPCP refused") << "ms"
                                  << "ms"
                                  << "right" << false << false << false << 720;
    QTest::newRow("silent line") << "ms"
                                 << "ms"
                                 << "right" << true << true << false << 809;
    // The gateway hangs up on reaching WaitCallConnect, before the call is up.
    QTest::newRow("call refused") << "ms"
                                  << "ms"
                                  << "right" << true << false << true << 628;
}

void TestDialSession::failedDialsEndWithTheirError() {
    QFETCH(QString, accepted);
    QFETCH(QString, required);
    QFETCH(QString, password);
    QFETCH(bool, serverAssigns);
    QFETCH(bool, serverSilent);
    QFETCH(bool, serverRefusesCall);
    QFETCH(int, error);
    Options o;
    o.accepted = accepted;
    o.required = required;
    o.password = password.toStdString();
    o.serverAssigns = serverAssigns;
    o.serverSilent = serverSilent;
    o.serverRefusesCall = serverRefusesCall;
    Dial d(o);
    d.dial();
    QCOMPARE(d.caller.progress(), DialProgress::Failed);
    QCOMPARE(d.caller.error(), error);
    QVERIFY(!d.progress.contains("connected"));
    // Failure is told once, even though run() may go on after it.
    QCOMPARE(d.progress.count("failed"), 1);
    // Gives the caller time to finish its teardown, as Failed may be reported before finished()
    // holds.
    d.run(2min);
    QVERIFY(d.caller.finished());
}

// A link that was up and is then closed by the gateway ends as Disconnected with error 0, not as
// Failed.
void TestDialSession::gatewayDroppingTheLinkIsADisconnection() {
    Dial d(Options{});
    d.dial();
    QCOMPARE(d.caller.progress(), DialProgress::Connected);
    d.server.hangUp(d.now);
    d.run(1min);
    QCOMPARE(d.caller.progress(), DialProgress::Disconnected);
    QCOMPARE(d.caller.error(), 0);
    QCOMPARE(d.progress.last(), QStringLiteral("disconnected"));
    QVERIFY(d.caller.finished());
}

void TestDialSession::hangUpDuringTheDial_data() {
    QTest::addColumn<QString>("at");
    // These values must equal the names from dialProgressName() exactly, or the hang-up is not
    // triggered and the test fails.
    QTest::newRow("while the tunnel is set up") << "connecting";
    QTest::newRow("while PPP negotiates") << "carrier-up";
    QTest::newRow("while authenticating") << "authenticating";
}

void TestDialSession::hangUpDuringTheDial() {
    QFETCH(QString, at);
    Dial d(Options{});
    bool hangUpNow = false;
    // Replaces the handler set by Dial's constructor, so it has to record the progress itself. It
    // sets a flag rather than hanging up inside the callback.
    d.caller.onProgress = [&](DialProgress p) {
        d.progress << dialProgressName(p);
        if (at == dialProgressName(p))
            hangUpNow = true;
    };
    // Not dial(), which would run past the wanted phase.
    d.caller.start(d.now);
    // Step the wire one datagram at a time so the hang-up lands in the wanted phase.
    for (int step = 0; step < 1000 && !hangUpNow; ++step) {
        // Time stands still here and no tick is made, so the phase must be reached by datagrams
        // alone. If both queues run dry first, the remaining steps do nothing and the check below
        // fails.
        if (!d.toServer.empty()) {
            // The element can be passed without a copy because it is popped after receive(), and
            // the gateway's replies go into the other queue.
            d.serverTunnel.receive(d.now, d.toServer.front());
            d.toServer.pop_front();
            d.server.poll(d.now);
        } else if (!d.toCaller.empty()) {
            d.callerTunnel.receive(d.now, d.toCaller.front());
            d.toCaller.pop_front();
            d.caller.poll(d.now);
        }
    }
    QVERIFY(hangUpNow);
    d.caller.hangUp(d.now);
    d.run(2min);
    QCOMPARE(d.caller.progress(), DialProgress::Disconnected);
    QCOMPARE(d.caller.error(), 0);
    QVERIFY(!d.progress.contains("connected"));
    QVERIFY(d.caller.finished());
    // The gateway's end must close as well, not just the caller's.
    QVERIFY(d.serverTunnel.isClosed());
}

void TestDialSession::twoDialsOneAfterTheOther() {
    std::uint16_t firstTunnel = 0;
    // The seeds derived from 1 and 77 are 1 to 6 and 77 to 82, so the two dials share none.
    for (std::uint8_t seed : {std::uint8_t(1), std::uint8_t(77)}) {
        Options o;
        o.seed = seed;
        Dial d(o);
        d.dial();
        QCOMPARE(d.caller.progress(), DialProgress::Connected);
        d.caller.hangUp(d.now);
        d.run(1min);
        QVERIFY(d.caller.finished());
        // The first round compares with 0, so it checks that the id is not zero; the second checks
        // that it differs from the first dial's.
        QVERIFY(d.callerTunnel.localTunnelId() != firstTunnel);
        firstTunnel = d.callerTunnel.localTunnelId();
    }
}

QTEST_GUILESS_MAIN(TestDialSession)
#include "tst_dial_session.moc"
