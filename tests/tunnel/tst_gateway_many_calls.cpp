// A line gateway with many L2TP callers at once, on real sockets in a network namespace of the
// test's own (root), each caller from an address of its own: every call's timers run at their
// own time among many (callers that fall silent are dropped by their keepalive, the others
// stay up through many intervals), and the counts the gateway publishes (calls, connected,
// half-open) follow every call that comes and goes, down to none.

#include "support/own_netns.h"
#include "tunnel/l2tp_caller_swarm.h"
#include "tunnel/test_gateway.h"

#include <QTest>

using namespace vantor::tunnel;
using namespace std::chrono_literals;
using tunneltest::ip;

namespace {
constexpr auto Generous = 30s; // each step takes well under a second; a loaded machine longer
}

class TestGatewayManyCalls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void silentCallersAreDroppedAndTheOthersStay_data();
    void silentCallersAreDroppedAndTheOthersStay();

private:
    QString skip_;
};

void TestGatewayManyCalls::initTestCase() {
    skip_ = vantor::test::enterOwnNetworkNamespace();
    if (skip_.isEmpty())
        skip_ = vantor::test::runIpSteps({{"link", "set", "lo", "up"}});
    if (!skip_.isEmpty())
        QSKIP(qPrintable(skip_));
}

void TestGatewayManyCalls::silentCallersAreDroppedAndTheOthersStay_data() {
    QTest::addColumn<int>("callers");
    QTest::addColumn<int>("silentEvery"); // caller i falls silent when i % silentEvery == 0
    QTest::newRow("24 callers, every other one falls silent") << 24 << 2;
    QTest::newRow("300 callers over two nets, one in seven falls silent") << 300 << 7;
}

void TestGatewayManyCalls::silentCallersAreDroppedAndTheOthersStay() {
    QFETCH(int, callers);
    QFETCH(int, silentEvery);
    GatewayConfig config = tunneltest::gatewayConfig(83);
    config.poolSize = callers;
    // Short keepalives on both ends, so a silent caller is noticed soon and a live one is
    // probed many times while the test runs.
    config.ppp.echo.interval = 400ms;
    config.ppp.echo.maxUnanswered = 3;
    config.tunnel.helloInterval = 400ms;
    config.tunnel.channel.initialTimeout = 100ms;
    config.tunnel.channel.maxTimeout = 200ms;
    config.tunnel.channel.maxRetransmissions = 3;
    auto gateway = tunneltest::startGateway(config);
    QVERIFY(gateway);

    tunneltest::SwarmConfig swarm;
    swarm.firstSource = ip(127, 0, 1, 1);
    swarm.gateway = *resolveUdp("127.0.0.1", gateway->port());
    swarm.pingTarget = config.ownAddress;
    swarm.dialling = 32;
    swarm.user = tunneltest::DialUser;
    swarm.password = tunneltest::DialPassword;
    swarm.keepalive = 400ms;
    tunneltest::CallerSwarm calls(swarm, callers);
    QCOMPARE(QString::fromStdString(calls.prepare()), QString());
    const auto status = [&] { return gateway->status(); };

    // All connect, each ping is answered, and the gateway counts every one as connected.
    calls.run(Clock::now() + Generous, [&] {
        return calls.answered() + calls.failed() == callers && status().connected == callers;
    });
    QCOMPARE(calls.failed(), 0);
    QCOMPARE(calls.answered(), callers);
    QCOMPARE(status().calls, callers);
    QCOMPARE(status().connected, callers);
    QCOMPARE(status().halfOpen, 0);
    QCOMPARE(status().linksOpened, callers);

    // Some vanish without a word: their keepalives alone end them.
    int silent = 0;
    for (int i = 0; i < callers; i += silentEvery, ++silent)
        calls.silence(std::size_t(i));
    const int staying = callers - silent;
    calls.run(Clock::now() + Generous, [&] { return status().calls == staying; });
    QCOMPARE(status().calls, staying);
    QCOMPARE(status().connected, staying);
    QCOMPARE(status().halfOpen, 0);

    // The others were never dropped, and are not through several more keepalive intervals.
    calls.run(Clock::now() + 2s, [] { return false; });
    for (const tunneltest::SwarmCaller& caller : calls.callers()) {
        if (!caller.silent)
            QVERIFY2(!caller.over, qPrintable(QStringLiteral("a live caller was dropped")));
    }
    QCOMPARE(status().calls, staying);
    QCOMPARE(status().connected, staying);

    // All hang up: nothing is left counted.
    calls.hangUpAll();
    calls.run(Clock::now() + Generous, [&] { return calls.allFinished() && status().calls == 0; });
    QCOMPARE(status().calls, 0);
    QCOMPARE(status().connected, 0);
    QCOMPARE(status().halfOpen, 0);
    QCOMPARE(status().refusedNoAddress, 0);
}

QTEST_GUILESS_MAIN(TestGatewayManyCalls)
#include "tst_gateway_many_calls.moc"
