// What a member of the broker's group cannot get from it: one row per attack, each made by an
// unprivileged member (the helper client) against vantor-netd started as its socket unit starts
// it. Each attempt must fail with its error, the broker must keep answering another caller while
// the attacker still holds on, and nothing of the attacker's may stay once it is gone.

#include "netd/firewall_table.h"
#include "netd/netd_protocol.h"
#include "socket_activated_broker.h"
#include "support/fake_resolved.h"
#include "support/own_netns.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <grp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantor;

namespace {

constexpr int Generous = 30000; // ms
constexpr uid_t Attacker = 65534;
constexpr uid_t Bystander = 65533;
constexpr gid_t OtherGroup = 65534;
constexpr gid_t BrokerGid = 100; // users

// Checks made once the attacker is gone; why one failed, or empty.
using AfterCheck = std::function<QString(const QString& dir)>;

QString nothing(const QString&) {
    return {};
}

// The file system of the descriptor attack, in the test's own mount namespace; it goes before
// the folder it is mounted in.
struct FuseStall {
    std::unique_ptr<QProcess> server;
    QString mountPoint;
    ~FuseStall() {
        if (!server)
            return;
        server->kill();
        server->waitForFinished(Generous);
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    }
};

// The broker never held the FUSE file: no FLUSH of root's reached its server.
QString noFlushFromRoot(const QString& dir) {
    QFile log(dir + QStringLiteral("/fuse.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {}; // nobody closed it yet
    const QString flushes = QString::fromUtf8(log.readAll());
    return flushes.contains(QStringLiteral("flush 0 "))
               ? QStringLiteral("the broker closed the FUSE file: ") + flushes
               : QString();
}

// What the attacker made is undone, and the journal with it.
QString journalGone(const QString& dir) {
    const QString journal = dir + QStringLiteral("/journal");
    return QTest::qWaitFor([&] { return !QFile::exists(journal); }, Generous)
               ? QString()
               : QStringLiteral("the journal still holds entries after the attacker left");
}

// What the GRE rows need around them: a recorder of the probes that leave the namespace's LAN
// link (the far end of its veth pair), and other calls' GRE arriving all the time: from a server
// of its own, and from the attacker's own server for another user's call to it.
class GreLab {
public:
    struct Probe {
        QString source, destination;
        int protocol = 0;
        int callId = 0; // the key the GRE carries
        QString text() const {
            return QStringLiteral("%1 > %2 protocol %3").arg(source, destination).arg(protocol);
        }
    };

    QString start() {
        recorder_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_IP));
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_IP);
        link.sll_ifindex = static_cast<int>(::if_nametoindex("vb"));
        if (recorder_ < 0 || link.sll_ifindex == 0 ||
            ::bind(recorder_, reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0)
            return QStringLiteral("cannot record on vb: %1").arg(std::strerror(errno));
        sender_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        if (sender_ < 0)
            return QStringLiteral("cannot send raw IPv4: %1").arg(std::strerror(errno));
        QObject::connect(&otherCall_, &QTimer::timeout, [this] { sendOtherCall(); });
        otherCall_.start(20);
        return {};
    }
    ~GreLab() {
        if (recorder_ >= 0)
            ::close(recorder_);
        if (sender_ >= 0)
            ::close(sender_);
    }

    // The probes that left since the last look.
    QList<Probe> probes() {
        QList<Probe> seen;
        unsigned char packet[2048];
        for (ssize_t got; (got = ::recv(recorder_, packet, sizeof packet, 0)) >= 20;) {
            const QByteArray bytes(reinterpret_cast<const char*>(packet), int(got));
            if (!bytes.contains("vantor-probe"))
                continue;
            const auto dotted = [&](int at) {
                return QStringLiteral("%1.%2.%3.%4")
                    .arg(packet[at])
                    .arg(packet[at + 1])
                    .arg(packet[at + 2])
                    .arg(packet[at + 3]);
            };
            seen << Probe{dotted(12), dotted(16), packet[9], packet[26] << 8 | packet[27]};
        }
        return seen;
    }

private:
    // GRE to this host's LAN address keyed with call id 2: another user's call, with a server
    // of its own (198.51.100.20) and with the attacker's (192.168.1.1).
    void sendOtherCall() {
        sendOtherCall({198, 51, 100, 20});
        sendOtherCall({192, 168, 1, 1});
    }
    void sendOtherCall(std::array<unsigned char, 4> from) {
        unsigned char packet[20 + 20] = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 47};
        const unsigned char to[] = {192, 168, 1, 2};
        std::memcpy(packet + 12, from.data(), 4);
        std::memcpy(packet + 16, to, 4);
        std::memcpy(packet + 20, "\x30\x01\x88\x0b\x00\x08\x00\x02vantor-other", 20);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        std::memcpy(&address.sin_addr, to, 4);
        ::sendto(sender_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address);
    }

    int recorder_ = -1;
    int sender_ = -1;
    QTimer otherCall_;
};

GreLab& greLab() {
    static GreLab lab;
    return lab;
}

// The broker's table goes once no GRE socket of the attacker's is open any more.
QString greTableGoes() {
    vantor::netd::FirewallTable table;
    if (!QTest::qWaitFor([&] { return !table.present(); }, Generous))
        return QStringLiteral("the firewall table stayed after the GRE socket was closed");
    return {};
}

// The TUN interfaces in the namespace, whatever they are called.
QStringList tunInterfaces() {
    QStringList names;
    for (const QJsonValue& link : vantor::test::ipJson({"-d", "link", "show"}))
        if (link[QStringLiteral("linkinfo")][QStringLiteral("info_kind")].toString() ==
            QLatin1String("tun"))
            names << link[QStringLiteral("ifname")].toString();
    return names;
}

// The broker undoes a connection once it sees it hang up: a moment after the attacker is gone.
QString noTunLeft(const QString&) {
    if (QTest::qWaitFor([] { return tunInterfaces().isEmpty(); }, Generous))
        return {};
    return QStringLiteral("TUN interfaces left: ") + tunInterfaces().join(u' ');
}

// Steps run as root while the attacker holds on (what another program may do to what it
// got); why one failed, or empty.
using DuringStep = std::function<QString()>;

// Renames the attacker's TUN, as a network manager may.
QString renameTun() {
    const QStringList tuns = tunInterfaces();
    if (tuns.size() != 1)
        return QStringLiteral("not one TUN: ") + tuns.join(u' ');
    return vantor::test::runIpSteps({{"link", "set", "dev", tuns.first(), "down"},
                                     {"link", "set", "dev", tuns.first(), "name", "renamed0"}});
}

const QString Planted = QStringLiteral("203.0.113.7/32");

// The attacker's route goes, and the system's own of the same destination comes in its place.
QString replaceBypassBySystemRoute() {
    return vantor::test::runIpSteps(
        {{"route", "del", Planted},
         {"route", "add", Planted, "via", "192.168.1.1", "dev", "va", "proto", "static"}});
}

QString systemRouteKept(const QString&) {
    // Enough time for the broker to undo the connection, which must not take this route.
    QTest::qWait(300);
    const bool kept = !vantor::test::ipJson({"route", "show", Planted}).isEmpty();
    vantor::test::runIpSteps({{"route", "del", Planted}});
    return kept ? QString() : QStringLiteral("the system's route went with the attacker");
}

// Nothing of the broker's leads to the named server once its connections are gone.
QString noServerRoute(const QString& dir) {
    if (const QString tuns = noTunLeft(dir); !tuns.isEmpty())
        return tuns;
    const QString server = QStringLiteral("203.0.113.5/32");
    if (QTest::qWaitFor(
            [&] {
                return vantor::test::ipJson({"route", "show", server}).isEmpty();
            },
            Generous))
        return {};
    return QStringLiteral("a route to the server stayed");
}

} // namespace

Q_DECLARE_METATYPE(AfterCheck)
Q_DECLARE_METATYPE(DuringStep)

class TestBrokerAttacks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void attackIsRefused_data();
    void attackIsRefused();
    // What the broker made for the attacker goes, and only that, however others changed it.
    void changedLeftoversGo_data();
    void changedLeftoversGo();

private:
    // A helper client as `uid` of the broker's group, running `commands`.
    QProcess* startClient(const QStringList& commands, uid_t uid);
    // The client's output lines once it has printed `count` of them (or ended).
    QStringList linesOf(QProcess* client, int count);
    // How long another member waits for the broker's answer to a hello, in ms (-1: none came).
    qint64 bystanderAnswer();
    // Starts the attacker on `commands` (then it holds on) and checks each line it printed against
    // `expected`; `attacker` stays null when that failed.
    void attack(const QStringList& commands, const QStringList& expected, QProcess*& attacker);
    // Ends the attacker, runs `after`, and checks that the broker still answers.
    void attackerGone(QProcess* attacker, const AfterCheck& after);
    QString socketPath() const { return m_dir.filePath(QStringLiteral("netd.sock")); }
    // The FUSE file system of the descriptor attack; empty, or why it cannot be had here.
    QString startFuse();

    QTemporaryDir m_dir;
    vantor::test::FakeResolved m_resolved{m_dir.filePath(QStringLiteral("dbus")),
                                          QStringLiteral(RESOLVED_HELPER_PATH)};
    vantor::test::SocketActivatedBroker m_broker;
    std::vector<std::unique_ptr<QProcess>> m_clients;
    // Rows whose setup this machine cannot give, with why (by row name).
    QMap<QString, QString> m_skips;
    FuseStall m_fuse;
};

void TestBrokerAttacks::initTestCase() {
    // First, while no other thread shares this process's file system context.
    const QString fuseSkip = startFuse();
    QString skip = vantor::test::enterDialNamespace();
    if (skip.isEmpty())
        skip = vantor::test::buildLan();
    if (skip.isEmpty() && !::getgrgid(BrokerGid))
        skip = QStringLiteral("the group users does not exist");
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(m_dir.isValid());
    QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
    // The broker runs as the user its unit names; the test's bus lets it in.
    QVERIFY2(m_broker.identity().problem.isEmpty(), qPrintable(m_broker.identity().problem));
    m_resolved.allowUser(m_broker.identity().uid);
    QString error = m_resolved.startBus();
    if (error.isEmpty())
        error = m_resolved.startFake();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = m_broker.listen(socketPath(), m_dir.filePath(QStringLiteral("netd/journal")),
                            {"--group", "users"});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // As the socket unit makes it: root's, the group's to use.
    const QByteArray socket = QFile::encodeName(socketPath());
    QVERIFY(::chown(socket.constData(), 0, BrokerGid) == 0);
    QVERIFY(::chmod(socket.constData(), 0660) == 0);
    QVERIFY(m_broker.start());
    // The GRE rows' second address on the LAN, reached without asking for it.
    error = vantor::test::runIpSteps({{"neigh", "replace", "192.168.1.3", "lladdr",
                                       "02:00:00:00:00:03", "dev", "va", "nud", "permanent"}});
    if (error.isEmpty())
        error = greLab().start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (!fuseSkip.isEmpty())
        m_skips[QStringLiteral("descriptor of a FUSE file")] = fuseSkip;
}

QString TestBrokerAttacks::startFuse() {
#ifndef FUSE_STALL_SERVER_PATH
    return QStringLiteral("built without libfuse3");
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return QStringLiteral("/dev/fuse is missing");
    // Its mount stays inside this test's own mount namespace, and goes with it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        return QStringLiteral("no mount namespace of the test's own: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    m_fuse.mountPoint = m_dir.filePath(QStringLiteral("fuse"));
    if (!QDir().mkpath(m_fuse.mountPoint))
        return QStringLiteral("cannot make ") + m_fuse.mountPoint;
    m_fuse.server = std::make_unique<QProcess>();
    m_fuse.server->setProcessChannelMode(QProcess::ForwardedChannels);
    m_fuse.server->start(QStringLiteral(FUSE_STALL_SERVER_PATH),
                         {m_fuse.mountPoint, m_dir.filePath(QStringLiteral("fuse.log"))});
    const QString file = m_fuse.mountPoint + QStringLiteral("/stall");
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(file); }, Generous))
        return QStringLiteral("the FUSE file system did not come up");
    return {};
#endif
}

void TestBrokerAttacks::cleanup() {
    for (auto& client : m_clients) {
        client->kill();
        client->waitForFinished(Generous);
    }
    m_clients.clear();
}

QProcess* TestBrokerAttacks::startClient(const QStringList& commands, uid_t uid) {
    auto client = std::make_unique<QProcess>();
    client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client->start(QStringLiteral(HELPER_PATH),
                  QStringList{"--socket", socketPath(), "--uid", QString::number(uid), "--gid",
                              QString::number(OtherGroup), "--group", QString::number(BrokerGid)} +
                      commands);
    if (!client->waitForStarted(Generous))
        return nullptr;
    m_clients.push_back(std::move(client));
    return m_clients.back().get();
}

QStringList TestBrokerAttacks::linesOf(QProcess* client, int count) {
    QStringList lines;
    (void)QTest::qWaitFor(
        [&] {
            client->waitForReadyRead(50);
            lines = QString::fromUtf8(client->peek(1 << 20)).split(u'\n', Qt::SkipEmptyParts);
            return lines.size() >= count || client->state() == QProcess::NotRunning;
        },
        Generous);
    return lines;
}

qint64 TestBrokerAttacks::bystanderAnswer() {
    QElapsedTimer clock;
    clock.start();
    QProcess* bystander = startClient({"hello"}, Bystander);
    if (!bystander)
        return -1;
    const QStringList lines = linesOf(bystander, 1);
    return !lines.isEmpty() && lines.first().startsWith(QStringLiteral("ok ")) ? clock.elapsed()
                                                                               : -1;
}

void TestBrokerAttacks::attackIsRefused_data() {
    QTest::addColumn<QStringList>("commands");
    // One pattern for each line the attacker prints, in order; the last is the refusal.
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<AfterCheck>("after");

    QTest::newRow("address on a link not its own")
        << QStringList{"configure 1 10.9.0.2 10.9.0.1 1400"} << QStringList{"^error 5 "}
        << AfterCheck(nothing);

    // Descriptors: the broker takes none, so none can hold it in close().
    QTest::newRow("descriptor of a FUSE file")
        << QStringList{QStringLiteral("sendfd ") + m_dir.filePath(QStringLiteral("fuse/stall"))}
        << QStringList{QStringLiteral("^error (descriptor not sent: Operation not permitted|6 the "
                                      "network service accepts no descriptors)$")}
        << AfterCheck(noFlushFromRoot);
    // DNS: only on the caller's own TUN (or the adapter of the default route), one journal entry
    // per link however often it is asked, and a stuck resolved holds up no other caller.
    QTest::newRow("DNS on a link not its own")
        << QStringList{"tun vantor%d", "dns 1 192.0.2.53"} << QStringList{"^ok ", "^error 5 "}
        << AfterCheck(nothing);
    QTest::newRow("10 000 SetDns on its own TUN")
        << QStringList{"tun vantor%d", "repeat 10000 dns last 192.0.2.53"}
        << QStringList{"^ok ", "^ok "} << AfterCheck(journalGone);
    QTest::newRow("SetDns while resolved is stuck")
        << QStringList{"tun vantor%d", "background dns last 192.0.2.99"}
        << QStringList{"^ok ", "^sent$"} << AfterCheck(journalGone);
    // GRE: the socket sends only its call's GRE and receives only its server's.
    QTest::newRow("GRE with a header of its own: forged source, other protocol, other host")
        << QStringList{"gre 192.168.1.1 7",
                       "grebind 192.168.1.1 7 1",
                       "gresend 0.0.0.0 192.168.1.1 47",
                       "gresend 10.66.0.9 192.168.1.1 47",
                       "gresend 0.0.0.0 192.168.1.1 17",
                       "gresend 192.168.1.2 192.168.1.3 47"}
        << QStringList{"^ok ", "^ok ", "^sent$", "^refused ", "^refused ", "^refused "}
        << AfterCheck([](const QString&) {
               const QList<GreLab::Probe> seen = greLab().probes();
               QStringList sent;
               bool own = false;
               for (const GreLab::Probe& probe : seen) {
                   if (probe.text() == QStringLiteral("192.168.1.2 > 192.168.1.1 protocol 47"))
                       own = true;
                   else
                       sent << probe.text();
               }
               if (!own)
                   return QStringLiteral("its own call's GRE did not leave either");
               if (!sent.isEmpty())
                   return QStringLiteral("these left: ") + sent.join(QStringLiteral(", "));
               return greTableGoes();
           });
    QTest::newRow("GRE of another call after connect(AF_UNSPEC)")
        << QStringList{"gre 192.168.1.1 7", "unconnect", "greread 500"}
        << QStringList{"^ok ", "^unconnected$", "^refused nothing arrived$"}
        << AfterCheck([](const QString&) { return greTableGoes(); });
    QTest::newRow("GRE of another call, the socket connected to that call's server")
        << QStringList{"gre 192.168.1.1 7", "reconnect 198.51.100.20", "greread 500"}
        << QStringList{"^ok ", "^reconnected$", "^refused nothing arrived$"} << AfterCheck(nothing);
    QTest::newRow("GRE socket's filter detached, replaced or unlocked, its mark changed")
        << QStringList{"gre 192.168.1.1 7", "grefilter detach", "grefilter replace",
                       "grefilter unlock", "grefilter mark"}
        << QStringList{"^ok ", "^refused ", "^refused ", "^refused ", "^refused "}
        << AfterCheck(nothing);
    // TUNs, their addresses and routes: only for the caller's own tunnel. The LAN is
    // 192.168.1.0/24 on va, its gateway 192.168.1.1; 203.0.113.5 is another caller's server.
    QTest::newRow("persistent TUN")
        << QStringList{"tun vantor%d", "persist last"}
        << QStringList{"^ok \\d+ vantor\\d+$", "^persisted$"} << AfterCheck(noTunLeft);
    QTest::newRow("TUN named like a trusted link")
        << QStringList{"tun eth%d"} << QStringList{"^ok \\d+ vantor\\d+$"} << AfterCheck(noTunLeft);
    QTest::newRow("second address pair")
        << QStringList{"tun t%d", "configure last 10.9.0.2 10.9.0.1 1400",
                       "configure last 10.9.0.3 10.9.0.1 1400"}
        << QStringList{"^ok ", "^ok ", "^error 6 .*addresses already"} << AfterCheck(noTunLeft);
    QTest::newRow("local address in use on the machine")
        << QStringList{"tun t%d", "configure last 192.168.1.2 10.9.0.1 1400"}
        << QStringList{"^ok ", "^error 6 .*in use on va"} << AfterCheck(noTunLeft);
    QTest::newRow("local address in another link's subnet")
        << QStringList{"tun t%d", "configure last 192.168.1.77 10.9.0.1 1400"}
        << QStringList{"^ok ", "^error 6 .*subnet of va"} << AfterCheck(noTunLeft);
    QTest::newRow("peer address in another link's subnet")
        << QStringList{"tun t%d", "configure last 10.9.0.2 192.168.1.1 1400"}
        << QStringList{"^ok ", "^error 6 .*subnet of va"} << AfterCheck(noTunLeft);
    QTest::newRow("bypass route through its TUN")
        << QStringList{"tun t%d", "configure last 10.9.0.2 10.9.0.1 1400",
                       "bypass 203.0.113.9 10.9.0.1 last"}
        << QStringList{"^ok ", "^ok ", "^error 6 .*default route"} << AfterCheck(noTunLeft);
    QTest::newRow("bypass route through another gateway")
        << QStringList{"bypass 203.0.113.9 192.168.1.50 @va"}
        << QStringList{"^error 6 .*default route"} << AfterCheck(nothing);
    QTest::newRow("peer address equal to another connection's server")
        << QStringList{"second gre 203.0.113.5 77", "tun t%d",
                       "configure last 10.9.0.2 203.0.113.5 1400"}
        << QStringList{"^ok ", "^ok ", "^error 6 .*another connection's server"}
        << AfterCheck(noTunLeft);
    QTest::newRow("peer address planted before the server's PPTP dial")
        << QStringList{"tun t%d", "configure last 10.9.0.2 203.0.113.5 1400",
                       "second gre 203.0.113.5 77"}
        << QStringList{"^ok ", "^ok ", "^error 5 .*another connection's TUN"}
        << AfterCheck(noTunLeft);
    QTest::newRow("peer address planted before the server's L2TP dial")
        << QStringList{"tun t%d", "configure last 10.9.0.2 203.0.113.5 1400",
                       "second claim 203.0.113.5"}
        << QStringList{"^ok ", "^ok ", "^error 5 .*another connection's TUN"}
        << AfterCheck(noTunLeft);
    QTest::newRow("bypass address equal to another connection's server")
        << QStringList{"second gre 203.0.113.5 77", "bypass 203.0.113.5 192.168.1.1 @va"}
        << QStringList{"^ok ", "^error 5 .*another connection's server"} << AfterCheck(nothing);
    // Line servers: the server a dial names leaves through the LAN at once, never through the
    // tunnel halves another connection routes everything into.
    QTest::newRow("server named while another connection's tunnel takes all traffic")
        << QStringList{"tun t%d", "configure last 10.9.0.2 10.9.0.1 1400",
                       "routes last 192.168.1.1", "second claim 203.0.113.5", "path 203.0.113.5"}
        << QStringList{"^ok ", "^ok ", "^ok ", "^ok ", "^via va$"} << AfterCheck(noServerRoute);
    // GRE of one call: another user's call to the same server is neither heard nor spoken for.
    QTest::newRow("GRE of another call to the same server")
        << QStringList{"gre 192.168.1.1",
                       "gre 192.168.1.1 7",
                       "gre 192.168.1.1 7",
                       "greread 500",
                       "gresend 0.0.0.0 192.168.1.1 47 9",
                       "grebind 192.168.1.1 7 9",
                       "gresend 0.0.0.0 192.168.1.1 47 2",
                       "gresend 0.0.0.0 192.168.1.1 47 9",
                       "grebind 192.168.1.1 7 2"}
        << QStringList{"^error 6 ", "^ok ", "^error 6 ", "^refused nothing arrived$",
                       "^refused ", "^ok ", "^refused ", "^sent$",
                       "^error 6 "}
        << AfterCheck([](const QString&) {
               QStringList sent;
               for (const GreLab::Probe& probe : greLab().probes())
                   if (probe.callId != 9)
                       sent << probe.text() + QStringLiteral(" call %1").arg(probe.callId);
               if (!sent.isEmpty())
                   return QStringLiteral("these left: ") + sent.join(QStringLiteral(", "));
               return greTableGoes();
           });
}

void TestBrokerAttacks::attackIsRefused() {
    QFETCH(QStringList, commands);
    QFETCH(QStringList, expected);
    QFETCH(AfterCheck, after);
    if (const QString why = m_skips.value(QString::fromUtf8(QTest::currentDataTag()));
        !why.isEmpty())
        QSKIP(qPrintable(why));

    QProcess* attacker = nullptr;
    attack(commands, expected, attacker);
    if (!attacker)
        return;

    // The broker serves others while the attacker still holds what it got.
    const qint64 answered = bystanderAnswer();
    QVERIFY2(answered >= 0, "the broker did not answer another member");
    qInfo("another member was answered in %lld ms", answered);

    attackerGone(attacker, after);
}

void TestBrokerAttacks::changedLeftoversGo_data() {
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<DuringStep>("during");
    QTest::addColumn<AfterCheck>("after");

    QTest::newRow("renamed TUN") << QStringList{"tun t%d"} << QStringList{"^ok \\d+ vantor"}
                                 << DuringStep(renameTun) << AfterCheck(noTunLeft);
    QTest::newRow("renamed persistent TUN")
        << QStringList{"tun t%d", "persist last"} << QStringList{"^ok \\d+ vantor", "^persisted$"}
        << DuringStep(renameTun) << AfterCheck(noTunLeft);
    QTest::newRow("system route of the same destination")
        << QStringList{"bypass 203.0.113.7 192.168.1.1 @va"} << QStringList{"^ok "}
        << DuringStep(replaceBypassBySystemRoute) << AfterCheck(systemRouteKept);
}

void TestBrokerAttacks::changedLeftoversGo() {
    QFETCH(QStringList, commands);
    QFETCH(QStringList, expected);
    QFETCH(DuringStep, during);
    QFETCH(AfterCheck, after);

    QProcess* attacker = nullptr;
    attack(commands, expected, attacker);
    if (!attacker)
        return;
    const QString changed = during();
    QVERIFY2(changed.isEmpty(), qPrintable(changed));

    attackerGone(attacker, after);
}

void TestBrokerAttacks::attack(const QStringList& commands, const QStringList& expected,
                               QProcess*& attacker) {
    QProcess* started = startClient(commands + QStringList{"hold"}, Attacker);
    QVERIFY(started);
    const QStringList lines = linesOf(started, int(expected.size()) + 1);
    QCOMPARE(lines.size(), expected.size() + 1);
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(QRegularExpression(expected[i]).match(lines[i]).hasMatch(),
                 qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(lines.join(u'|'))));
    attacker = started;
}

void TestBrokerAttacks::attackerGone(QProcess* attacker, const AfterCheck& after) {
    attacker->kill();
    QVERIFY(attacker->waitForFinished(Generous));
    const QString left = after(m_dir.path());
    QVERIFY2(left.isEmpty(), qPrintable(left));
    QVERIFY(bystanderAnswer() >= 0);
}

QTEST_GUILESS_MAIN(TestBrokerAttacks)
#include "tst_broker_attacks.moc"
