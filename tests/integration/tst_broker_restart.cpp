// The network broker killed under a connected link and started again, as its socket unit does:
// the listening socket stays open across the restart (held here, handed to each broker as fd 3),
// so a client's connection waits in its queue for the next broker. The broker is the real
// vantor-netd program; the dial goes to a line gateway in the test's own namespace.
//
// The dial engine ends the link as soon as the broker's connection closes, a drop with 711; the
// main window's drop detection runs its drop actions and the redial connects through the new
// broker. Root only.

#include "connection_dial_stack.h"
#include "netd/netd_client.h"
#include "platform/linux/network/broker_network.h"
#include "socket_activated_broker.h"
#include "support/own_netns.h"
#include "tunnel/dial_engine.h"
#include "tunnel/test_gateway.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <mutex>
#include <net/if.h>
#include <thread>

using namespace vantor;
using namespace vantor::test;

Q_DECLARE_METATYPE(vantor::tunnel::DialMode)

namespace {

const QString Line = QStringLiteral("127.0.9.7");

// What the engine told, in order, with the errors.
class Events {
public:
    tunnel::DialEngine::Notification notification() {
        return [this](tunnel::DialProgress progress, int error) {
            std::lock_guard lock(m_mutex);
            m_names << QString::fromLatin1(tunnel::dialProgressName(progress)) +
                           (error != 0 ? QStringLiteral(" %1").arg(error) : QString());
        };
    }
    QStringList names() const {
        std::lock_guard lock(m_mutex);
        return m_names;
    }
    // What came after the first "connected", that one included.
    QStringList fromConnected() const {
        const QStringList all = names();
        const qsizetype at = all.indexOf(QStringLiteral("connected"));
        return at < 0 ? QStringList() : all.mid(at);
    }
    bool ended() const {
        for (const QString& name : names())
            if (name.startsWith(QStringLiteral("disconnected")) ||
                name.startsWith(QStringLiteral("failed")))
                return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_names;
};

} // namespace

class TestBrokerRestart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void lostBrokerDropsTheLink_data();
    void lostBrokerDropsTheLink();
    void droppedLinkIsRedialedThroughTheNextBroker();
    void undoingAfterALostBrokerWaitsForNoBroker();
    void windowUndoAfterALostBrokerWaitsForNoBroker();

private:
    QTemporaryDir m_dir;
    ConnectionDialStack m_stack;
    SocketActivatedBroker m_broker;
    std::shared_ptr<netd::NetdClient> m_client;
};

void TestBrokerRestart::initTestCase() {
    const QString skip = m_stack.enter();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(m_dir.isValid());
    const QString socket = m_dir.filePath(QStringLiteral("netd.sock"));
    QString error = m_broker.listen(socket, m_dir.filePath(QStringLiteral("netd/journal")));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(m_broker.start());
    m_client = std::make_shared<netd::NetdClient>(socket.toStdString());
    TunnelDialOptions options;
    options.privileges = std::make_shared<netd::BrokerPrivileges>(*m_client);
    error = m_stack.start(QJsonObject{{"lines", QJsonArray{scenarioLine(Line, "1")}}}, options);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// The engine alone: the link ends as the broker dies, with the reason, and the next dial gets
// a new connection to the next broker.
void TestBrokerRestart::lostBrokerDropsTheLink_data() {
    QTest::addColumn<tunnel::DialMode>("mode");
    QTest::newRow("L2TP") << tunnel::DialMode::L2tp;
    QTest::newRow("PPTP") << tunnel::DialMode::Pptp; // its GRE socket came from the broker too
}

void TestBrokerRestart::lostBrokerDropsTheLink() {
    QFETCH(tunnel::DialMode, mode);
    tunnel::GatewayConfig config = tunneltest::gatewayConfig(73);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    auto gateway = tunneltest::startGateway(std::move(config));
    QVERIFY(gateway);
    QVERIFY2(gateway->pptpProblem().empty(), gateway->pptpProblem().c_str());
    tunnel::DialEngine engine(std::make_shared<netd::BrokerPrivileges>(*m_client));
    tunnel::DialRequest request;
    request.server = "127.0.0.1";
    request.port = gateway->port();
    request.mode = mode;
    request.pptpPort = gateway->pptpPort();
    request.ppp.lcp.acceptedAuth = {false, false, true};
    request.ppp.credentials = tunnel::Credentials(tunneltest::DialUser, tunneltest::DialPassword);
    request.farewellLimit = std::chrono::milliseconds(500);
    Events first;
    QVERIFY(engine.dial(request, first.notification()));
    QVERIFY2(QTest::qWaitFor([&] { return first.ended() || !first.fromConnected().isEmpty(); },
                             Generous),
             qPrintable(first.names().join(u',')));
    QCOMPARE(first.fromConnected(), QStringList{"connected"});

    m_broker.kill();
    QVERIFY2(QTest::qWaitFor([&] { return first.ended(); }, Generous),
             qPrintable(first.names().join(u',')));
    // Connected, then the drop with its reason: the network service is not running.
    QCOMPARE(first.fromConnected(), (QStringList{"connected", "disconnected 711"}));
    QVERIFY(engine.waitUntilIdle(std::chrono::seconds(5)));
    QVERIFY(waitForNoDialInterface());
    // The server was told goodbye: it keeps no call of ours.
    QVERIFY(QTest::qWaitFor([&] { return gateway->status().connected == 0; }, Generous));

    QVERIFY(m_broker.start());
    Events second;
    QVERIFY(engine.dial(request, second.notification()));
    QVERIFY2(QTest::qWaitFor([&] { return second.ended() || !second.fromConnected().isEmpty(); },
                             Generous),
             qPrintable(second.names().join(u',')));
    QCOMPARE(second.fromConnected(), QStringList{"connected"});
    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::seconds(5)));
}

// The main window's connection: the drop actions run, the redial connects through the broker
// that took the dead one's place, and the line has one link again.
void TestBrokerRestart::droppedLinkIsRedialedThroughTheNextBroker() {
    auto f = m_stack.fixture({Line});
    f->runtime.redialcheck = QStringLiteral("2");
    f->runtime.redialtime = QStringLiteral("3");
    f->controller->btn_connClick();
    QVERIFY(waitForConnected(*f));
    QCOMPARE(m_stack.connectedLinks(Line), 1);
    // Drop detection's own tick is an hour away: only the drop's notice can run it.
    f->views.autodialstatus->setInterval(3600 * 1000);
    const DialHandle dropped = f->controller->record().handle;
    const QStringList balloonsBefore = f->balloons;

    // Killed and started again at once, as a restart of the unit does; the notice of the drop
    // is handled when the test next lets the event loop run.
    m_broker.kill();
    QVERIFY(m_broker.start());
    QVERIFY(QTest::qWaitFor([&] { return f->controller->redialCount() == 1; }, Generous));
    QCOMPARE(f->balloons.mid(balloonsBefore.size()),
             QStringList{QStringLiteral("Status Info|vpn is disconnected")});
    QVERIFY(waitForConnected(*f));
    QVERIFY(f->controller->record().handle != dropped);
    QCOMPARE(f->views.statuslabel->text(), QStringLiteral("Connected"));
    // The connected notice follows the drop's.
    QCOMPARE(f->balloons.size(), balloonsBefore.size() + 2);
    QCOMPARE(f->balloons.at(balloonsBefore.size() + 1), balloonsBefore.last());
    QVERIFY(QTest::qWaitFor([&] { return m_stack.connectedLinks(Line) == 1; }, Generous));
    // The dropped link's interface goes a moment after the new link is up.
    QVERIFY(QTest::qWaitFor([] { return dialInterfaces().size() == 1; }, Generous));

    f->controller->btn_disconnClick();
    QVERIFY(waitForNoDialInterface());
}

// A link that goes because its broker died undoes its routes and DNS servers: the broker's end
// of the connection undid them already, so nothing is asked of the next broker, and the drop is
// not held up waiting for one that has not started yet.
void TestBrokerRestart::undoingAfterALostBrokerWaitsForNoBroker() {
    netd::NetdClient client(m_client->socketPath());
    netd::BrokerPrivileges privileges(client);
    QCOMPARE(client.problem(), 0);
    m_broker.kill();
    privileges.removeTunnelRoutes(1);
    privileges.revertTunnelDns(1);
    QVERIFY(!m_broker.connectionWaiting());
    // Anything else goes on a new connection, and waits in the socket's queue for the next broker.
    tunnel::OpenedTun tun;
    std::string error;
    std::thread opening([&] { error = privileges.openTun("vantor%d", tun); });
    QVERIFY(QTest::qWaitFor([&] { return m_broker.connectionWaiting(); }, Generous));
    QVERIFY(m_broker.start());
    opening.join();
    QVERIFY2(error.empty(), error.c_str());
    QVERIFY(tun.fd.valid());
}

// The window's own changes through the broker, the bypass route and an adapter's DNS servers: once
// their broker died they went with it, so taking them back answers at once, with no connection
// left waiting in the socket's queue; what is made after the broker is back goes through it.
void TestBrokerRestart::windowUndoAfterALostBrokerWaitsForNoBroker() {
    if (::if_nametoindex("va") == 0) {
        const QString error = buildLan();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    const QString bypass = QStringLiteral("198.51.100.7");
    const auto routed = [&] {
        for (const QJsonValue& route : ipJson({"-4", "route", "show"}))
            if (route[QStringLiteral("dst")].toString() == bypass)
                return true;
        return false;
    };
    netd::NetdClient client(m_client->socketPath());
    netd::BrokerPrivileges privileges(client);
    BrokerIpTables tables(client);
    BrokerResolverControl resolver(client);
    RouteRow route;
    route.destination = ::inet_addr("198.51.100.7"); // first octet lowest, as the tables keep it
    route.mask = 0xffffffffu;
    route.nextHop = ::inet_addr("192.168.1.1");
    route.interfaceIndex = ::if_nametoindex("va");
    QCOMPARE(tables.createRoute(route), 0);
    QVERIFY(routed());
    // Whether a resolver takes them or not, taking them back must not wait for a broker.
    resolver.setServers(QStringLiteral("va"), {QStringLiteral("192.0.2.53")});

    m_broker.kill();
    QElapsedTimer undoing;
    undoing.start();
    QCOMPARE(tables.deleteRoute(route), 0);
    QVERIFY(resolver.revert(QStringLiteral("va")));
    resolver.keepChanges();
    privileges.clearGuard();
    // Nothing was asked of the next broker; a single reply limit waited out would show here.
    QVERIFY(!m_broker.connectionWaiting());
    QVERIFY2(undoing.elapsed() < 4000, qPrintable(QString::number(undoing.elapsed())));

    // The next broker undoes what the dead one left, and takes new changes on a new connection.
    QVERIFY(m_broker.start());
    QVERIFY(QTest::qWaitFor([&] { return !routed(); }, Generous));
    QCOMPARE(tables.createRoute(route), 0);
    QVERIFY(routed());
    QCOMPARE(tables.deleteRoute(route), 0);
    QVERIFY(!routed());
}

QTEST_MAIN(TestBrokerRestart)
#include "tst_broker_restart.moc"
