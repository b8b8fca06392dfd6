// What a member of the broker's group cannot get from it: one row per attack, each made by an
// unprivileged member (the helper client) against vantor-netd started as its socket unit starts
// it. Each attempt must fail with its error, the broker must keep answering another caller while
// the attacker still holds on, and nothing of the attacker's may stay once it is gone.

#include "netd/netd_protocol.h"
#include "socket_activated_broker.h"
#include "support/fake_resolved.h"
#include "support/own_netns.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <grp.h>
#include <sys/stat.h>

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
    QString socketPath() const { return m_dir.filePath(QStringLiteral("netd.sock")); }

    QTemporaryDir m_dir;
    vantor::test::FakeResolved m_resolved{m_dir.filePath(QStringLiteral("dbus")),
                                          QStringLiteral(RESOLVED_HELPER_PATH)};
    vantor::test::SocketActivatedBroker m_broker;
    std::vector<std::unique_ptr<QProcess>> m_clients;
};

void TestBrokerAttacks::initTestCase() {
    QString skip = vantor::test::enterDialNamespace();
    if (skip.isEmpty())
        skip = vantor::test::buildLan();
    if (skip.isEmpty() && !::getgrgid(BrokerGid))
        skip = QStringLiteral("the group users does not exist");
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(m_dir.isValid());
    QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
    QString error = m_resolved.startBus();
    if (error.isEmpty())
        error = m_resolved.startFake();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = m_broker.listen(socketPath(), m_dir.filePath(QStringLiteral("journal")),
                            {"--group", "users"});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // As the socket unit makes it: root's, the group's to use.
    const QByteArray socket = QFile::encodeName(socketPath());
    QVERIFY(::chown(socket.constData(), 0, BrokerGid) == 0);
    QVERIFY(::chmod(socket.constData(), 0660) == 0);
    QVERIFY(m_broker.start());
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
        << QStringList{"second gre 203.0.113.5", "tun t%d",
                       "configure last 10.9.0.2 203.0.113.5 1400"}
        << QStringList{"^ok ", "^ok ", "^error 6 .*another connection's server"}
        << AfterCheck(noTunLeft);
    QTest::newRow("peer address planted before the server's PPTP dial")
        << QStringList{"tun t%d", "configure last 10.9.0.2 203.0.113.5 1400",
                       "second gre 203.0.113.5"}
        << QStringList{"^ok ", "^ok ", "^error 5 .*another connection's TUN"}
        << AfterCheck(noTunLeft);
    QTest::newRow("peer address planted before the server's L2TP dial")
        << QStringList{"tun t%d", "configure last 10.9.0.2 203.0.113.5 1400",
                       "second claim 203.0.113.5"}
        << QStringList{"^ok ", "^ok ", "^error 5 .*another connection's TUN"}
        << AfterCheck(noTunLeft);
    QTest::newRow("bypass address equal to another connection's server")
        << QStringList{"second gre 203.0.113.5", "bypass 203.0.113.5 192.168.1.1 @va"}
        << QStringList{"^ok ", "^error 5 .*another connection's server"} << AfterCheck(nothing);
}

void TestBrokerAttacks::attackIsRefused() {
    QFETCH(QStringList, commands);
    QFETCH(QStringList, expected);
    QFETCH(AfterCheck, after);

    QProcess* attacker = startClient(commands + QStringList{"hold"}, Attacker);
    QVERIFY(attacker);
    const QStringList lines = linesOf(attacker, int(expected.size()) + 1);
    QCOMPARE(lines.size(), expected.size() + 1);
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(QRegularExpression(expected[i]).match(lines[i]).hasMatch(),
                 qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(lines.join(u'|'))));

    // The broker serves others while the attacker still holds what it got.
    const qint64 answered = bystanderAnswer();
    QVERIFY2(answered >= 0, "the broker did not answer another member");
    qInfo("another member was answered in %lld ms", answered);

    attacker->kill();
    QVERIFY(attacker->waitForFinished(Generous));
    const QString left = after(m_dir.path());
    QVERIFY2(left.isEmpty(), qPrintable(left));
    QVERIFY(bystanderAnswer() >= 0);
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

    QProcess* attacker = startClient(commands + QStringList{"hold"}, Attacker);
    QVERIFY(attacker);
    const QStringList lines = linesOf(attacker, int(expected.size()) + 1);
    QCOMPARE(lines.size(), expected.size() + 1);
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(QRegularExpression(expected[i]).match(lines[i]).hasMatch(),
                 qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(lines.join(u'|'))));
    const QString changed = during();
    QVERIFY2(changed.isEmpty(), qPrintable(changed));

    attacker->kill();
    QVERIFY(attacker->waitForFinished(Generous));
    const QString left = after(m_dir.path());
    QVERIFY2(left.isEmpty(), qPrintable(left));
    QVERIFY(bystanderAnswer() >= 0);
}

QTEST_GUILESS_MAIN(TestBrokerAttacks)
#include "tst_broker_attacks.moc"
