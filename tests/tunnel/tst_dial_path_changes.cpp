// A connected link whose way to the server changes is checked at once: the gateway in a
// namespace of its own behind a veth pair, the engine dialing it from the test's namespace.
// A route toward the server added or the server's link taken down makes the engine ask the
// server with LCP echoes; a server that has gone silent is found and the link dropped, one that
// answers keeps its link. The keepalive is set an hour apart, so only the check can find it.

#include "support/own_netns.h"
#include "tunnel/dial_engine.h"
#include "tunnel/test_gateway.h"

#include <QTest>
#include <mutex>
#include <vector>

using namespace vantor::tunnel;
using namespace std::chrono_literals;

namespace {

constexpr int Generous = 20000; // ms
const QString Near = QStringLiteral("198.18.7.1");
const QString Far = QStringLiteral("198.18.7.2");

// What the engine told, in order.
class Events {
public:
    DialEngine::Notification notification() {
        return [this](DialProgress progress, int) {
            std::lock_guard lock(mutex_);
            names_ << dialProgressName(progress);
        };
    }
    QStringList names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    bool saw(const QString& name) const { return names().contains(name); }

private:
    mutable std::mutex mutex_;
    QStringList names_;
};

} // namespace

class TestDialPathChanges : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void changedPathChecksTheLink_data();
    void changedPathChecksTheLink();
};

void TestDialPathChanges::initTestCase() {
    const QString skip = vantor::test::enterDialNamespace();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void TestDialPathChanges::changedPathChecksTheLink_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("serverSilent");
    QTest::addColumn<bool>("linkSurvives");
    QTest::newRow("route changed, server answers") << "route" << false << true;
    QTest::newRow("route changed, server silent") << "route" << true << false;
    QTest::newRow("server's link down") << "link down" << false << false;
    QTest::newRow("woke from sleep, server answers") << "wake" << false << true;
    QTest::newRow("woke from sleep, server silent") << "wake" << true << false;
}

void TestDialPathChanges::changedPathChecksTheLink() {
    QFETCH(QString, change);
    QFETCH(bool, serverSilent);
    QFETCH(bool, linkSurvives);
    vantor::test::PeerNamespace peer(QStringLiteral("path"));
    const QString error = peer.open(Near + "/24", Far + "/24");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    std::unique_ptr<LineGateway> gateway;
    QVERIFY(peer.run([&] {
        gateway = tunneltest::startGateway(tunneltest::gatewayConfig(71, Far.toStdString()));
    }));
    QVERIFY(gateway);

    DialEngine engine;
    Events events;
    DialRequest request;
    request.server = Far.toStdString();
    request.port = gateway->port();
    request.ppp.lcp.acceptedAuth = {false, false, true};
    request.ppp.credentials = Credentials(tunneltest::DialUser, tunneltest::DialPassword);
    request.ppp.echo.interval = 1h;
    request.farewellLimit = 500ms;
    QVERIFY(engine.dial(request, events.notification()));
    QVERIFY2(
        QTest::qWaitFor([&] { return events.saw("connected") || events.saw("failed"); }, Generous),
        qPrintable(events.names().join(u' ')));
    QVERIFY2(events.saw("connected"), qPrintable(events.names().join(u' ')));
    QCOMPARE(engine.status().peerChecks, 0); // the link's own routes are no change

    if (serverSilent) {
        GatewayFaults faults;
        faults.silent = true;
        gateway->setFaults(faults);
    }
    if (change == QLatin1String("route"))
        QCOMPARE(vantor::test::runIpSteps({{"route", "add", Far + "/32", "dev", peer.nearLink()}}),
                 QString());
    else if (change == QLatin1String("link down"))
        QCOMPARE(vantor::test::runIpSteps({{"link", "set", peer.nearLink(), "down"}}), QString());
    else
        engine.checkLink();

    if (linkSurvives) {
        QVERIFY(QTest::qWaitFor([&] { return engine.status().peerChecksAnswered == 1; }, Generous));
        QCOMPARE(engine.status().peerChecks, 1);
        QCOMPARE(engine.status().progress, DialProgress::Connected);
        engine.hangUp();
        QVERIFY(engine.waitUntilIdle(5s));
    } else {
        QVERIFY2(QTest::qWaitFor([&] { return events.saw("disconnected"); }, Generous),
                 qPrintable(events.names().join(u' ')));
        QCOMPARE(engine.status().peerChecks, 1);
        QCOMPARE(engine.status().peerChecksAnswered, 0);
        // Connected, then the drop, and nothing after it.
        QCOMPARE(events.names().mid(events.names().indexOf("connected")),
                 (QStringList{"connected", "disconnected"}));
        QVERIFY(engine.waitUntilIdle(5s));
    }
    QCOMPARE(vantor::test::dialInterfaces(), QStringList());
}

QTEST_GUILESS_MAIN(TestDialPathChanges)
#include "tst_dial_path_changes.moc"
