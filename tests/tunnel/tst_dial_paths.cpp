// The engine on paths that misbehave: a control message lost on the way (a proxy between the
// dialer and the gateway drops it once) and a DNS server that never answers. Real sockets, a
// real TUN interface, in a network namespace of the test's own (root only).

#include "support/own_netns.h"
#include "tunnel/dial_engine.h"
#include "tunnel/l2tp_avp.h"
#include "tunnel/l2tp_header.h"
#include "tunnel/test_gateway.h"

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

std::optional<std::uint16_t> controlMessageType(ByteView datagram) {
    const auto packet = decodeL2tp(datagram);
    if (!packet || !packet->header.control || packet->payload.empty())
        return std::nullopt;
    const auto message = decodeAvpMessage(packet->payload);
    if (!message)
        return std::nullopt;
    return message->messageType();
}

// A UDP relay between one dialer and the gateway that drops the first control message of one
// type, in either direction, and counts how often that type passed or was dropped.
class DroppingProxy {
public:
    DroppingProxy(std::uint16_t gatewayPort, std::uint16_t dropType) : dropType_(dropType) {
        front_ = *UdpSocket::bindTo(*resolveUdp("127.0.0.1", 0));
        back_ = *UdpSocket::connectTo(*resolveUdp("127.0.0.1", gatewayPort));
        thread_ = std::thread([this] { run(); });
    }
    ~DroppingProxy() {
        quit_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return front_.localPort(); }
    int seen() const { return seen_; } // dropped or passed

private:
    bool dropThis(ByteView datagram) {
        if (controlMessageType(datagram) != dropType_)
            return false;
        return ++seen_ == 1;
    }
    void run() {
        pollfd fds[2] = {{front_.fd(), POLLIN, 0}, {back_.fd(), POLLIN, 0}};
        std::optional<UdpAddress> dialer;
        while (!quit_) {
            if (::poll(fds, 2, 50) <= 0)
                continue;
            UdpAddress from;
            while (auto datagram = front_.receive(&from)) {
                dialer = from;
                if (!dropThis(*datagram))
                    back_.send(*datagram);
            }
            while (auto datagram = back_.receive()) {
                if (dialer && !dropThis(*datagram))
                    front_.sendTo(*dialer, *datagram);
            }
        }
    }

    std::uint16_t dropType_;
    UdpSocket front_;
    UdpSocket back_;
    std::atomic<int> seen_{0};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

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
};

} // namespace

class TestDialPaths : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void lostControlMessageIsSentAgain_data();
    void lostControlMessageIsSentAgain();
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
    DroppingProxy proxy(gateway->port(), std::uint16_t(dropType));
    DialEngine engine;
    Progress progress;
    QVERIFY(engine.dial(request("127.0.0.1", proxy.port()), progress.notification()));
    QVERIFY2(QTest::qWaitFor([&] { return progress.saw(DialProgress::Connected); }, Generous),
             "no connection after the lost message");
    // The message was lost once and arrived when it was sent again.
    QVERIFY(proxy.seen() >= 2);
    QCOMPARE(gateway->status().connected, 1);
    engine.hangUp();
    QVERIFY(engine.waitUntilIdle(std::chrono::milliseconds(Generous)));
    QVERIFY(!progress.saw(DialProgress::Failed));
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
