// Telling systemd-resolved about a link's DNS servers over D-Bus: netd::ResolvedDns and the
// ResolverControl built on it, Resolve1Control.
//
// helper_resolved_dns.cpp stands in for systemd-resolved on a bus of the test's own
// (fake_resolved.h). Each test gets a fresh bus, so no name owner of an earlier test can linger
// into the next.
#include "netd/resolved_dns.h"
#include "netd/resolver_watch.h"
#include "platform/linux/network/resolve1_control.h"
#include "support/fake_resolved.h"
#include "support/own_netns.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <memory>
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;
using vantor::Resolve1Control;
using vantor::netd::ResolvedDns;

namespace {

// A call the tests make after the one under test: once the fake has printed it, everything the
// call under test sent has been printed before it.
const int SentinelLink = 4242;
// Must be the line the fake prints for a revert of SentinelLink, so the two constants change
// together.
const QString SentinelLine = QStringLiteral("RevertLink 4242");

std::vector<std::uint32_t> hostOrder(const QStringList& texts) {
    std::vector<std::uint32_t> addresses;
    for (const QString& text : texts) {
        in_addr address{};
        if (::inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1)
            qFatal("not an IPv4 address in a test table: %s", qPrintable(text));
        addresses.push_back(ntohl(address.s_addr));
    }
    return addresses;
}

QStringList numbered(const QString& prefix, int count) {
    QStringList addresses;
    for (int i = 1; i <= count; ++i)
        addresses << prefix + QString::number(i);
    return addresses;
}

// The expected calls of a table row with "%1" standing for the interface's index.
QStringList withLinkIndex(QStringList calls, const QString& interfaceName) {
    // An unknown name gives index 0. That does no harm here, as the rows with such names expect no
    // calls and so have no "%1" to replace.
    const QString index = QString::number(::if_nametoindex(qPrintable(interfaceName)));
    for (QString& call : calls)
        call.replace(QStringLiteral("%1"), index);
    return calls;
}

} // namespace

// Every test runs against a fresh private bus, on which it starts the fake resolver if it needs
// one. The fake prints each method call it gets as a line of text; a test makes its call, then
// sends a sentinel call and compares the lines printed before it with the row's list. The first
// group of tests drives ResolvedDns and ResolverWatch directly, the second goes through
// Resolve1Control, which takes interface names and address texts.
class TestResolvedDns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void available_data();
    void available();
    void sendsServers_data();
    void sendsServers();
    void revertsLink();
    void refusesBadInput_data();
    void refusesBadInput();
    void failureComesBack_data();
    void failureComesBack();
    void reconnectsAfterBusRestart();
    void olderResolvedWithoutDefaultRoute();
    void watchSeesResolvedStart_data();
    void watchSeesResolvedStart();

    void controlSendsOnlyIpv4_data();
    void controlSendsOnlyIpv4();
    void controlReverts_data();
    void controlReverts();
    void controlRoutesAllNamesToPointToPointLinks_data();
    void controlRoutesAllNamesToPointToPointLinks();

private:
    QString startBus() { return m_resolved.startBus(); }
    QString startFake(bool olderResolved = false) { return m_resolved.startFake(olderResolved); }
    QStringList callsUntil(const QString& last) { return m_resolved.callsUntil(last); }
    QStringList callsBeforeSentinel(ResolvedDns& dns);

    // Declared before m_resolved, whose initializer uses its path; members are built in this order
    // and destroyed in reverse, so the folder also outlives the fake.
    QTemporaryDir m_folder;
    vantor::test::FakeResolved m_resolved{m_folder.path(), QStringLiteral(HELPER_PATH)};
    // Why the test's own network namespace could not be set up, or empty. Only the test that needs
    // the extra links looks at it, so the others still run without one.
    QString m_namespaceSkip;
};

void TestResolvedDns::initTestCase() {
    QVERIFY(m_folder.isValid());
    // Before any connection: nothing here may reach the machine's own bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vantor-test-bus");
    // A skip in initTestCase skips every test of the class, which is right here because init()
    // could not start a bus.
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon (package dbus) is not installed");
    // Links of other kinds than loopback need a namespace of the test's own.
    m_namespaceSkip = vantor::test::enterOwnNetworkNamespace();
    // The steps run only inside the new namespace; after a failed entry they would change the
    // machine's own network. They make a TUN device, which is a point-to-point link, and a veth
    // pair, which looks like Ethernet.
    if (m_namespaceSkip.isEmpty())
        m_namespaceSkip = vantor::test::runIpSteps({
            {"link", "set", "lo", "up"},
            {"tuntap", "add", "dev", "vtun0", "mode", "tun"},
            {"link", "add", "va", "type", "veth", "peer", "name", "vb"},
        });
}

// Runs before each table row, not just before each test. Only the bus is started: the tests start
// the fake themselves, since some need it absent or in its older form.
void TestResolvedDns::init() {
    const QString error = startBus();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Also called in the middle of the tests that restart the bus; the call after such a test then
// stops the second bus.
void TestResolvedDns::cleanup() {
    m_resolved.stop();
}

// What reached the fake since the last look; the sentinel goes over the same connection, which
// the bus keeps in order.
QStringList TestResolvedDns::callsBeforeSentinel(ResolvedDns& dns) {
    // A failed sentinel is returned as a line of its own, so the comparison in the test shows the
    // reason instead of waiting for a line that will not be printed.
    const std::string failure = dns.revertLink(SentinelLink);
    if (!failure.empty())
        return {QStringLiteral("(sentinel call failed: %1)").arg(QString::fromStdString(failure))};
    // The lines come back without the sentinel's own, so an empty list means that nothing was sent
    // before it.
    return callsUntil(SentinelLine);
}

void TestResolvedDns::available_data() {
    QTest::addColumn<bool>("bus");
    QTest::addColumn<bool>("owner");
    QTest::newRow("no bus at the address") << false << false;
    QTest::newRow("a bus, nobody owns org.freedesktop.resolve1") << true << false;
    QTest::newRow("resolved owns its name") << true << true;
}

void TestResolvedDns::available() {
    QFETCH(bool, bus);
    QFETCH(bool, owner);
    // init() has already started a bus, so the address is pointed at a path in the folder where
    // there is none. This has to happen before ResolvedDns is made.
    if (!bus)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS",
                "unix:path=" + QFile::encodeName(m_folder.filePath(QStringLiteral("no-bus"))));
    if (owner)
        QCOMPARE(startFake(), QString());
    ResolvedDns dns;
    // With a bus but no owner of the name, the answer must be no, just as without a bus.
    QCOMPARE(dns.available(), owner);
    // A call goes no further than the check said it would.
    QCOMPARE(dns.revertLink(3).empty(), owner);
}

// The calls column holds the exact lines in order. Without routeAllNames only SetLinkDNS may be
// sent; with it, SetLinkDomains goes before and SetLinkDefaultRoute after.
void TestResolvedDns::sendsServers_data() {
    QTest::addColumn<int>("link");
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<bool>("routeAllNames");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("one server, a LAN adapter keeps its domains")
        << 7 << QStringList{"10.0.0.53"} << false << QStringList{"SetLinkDNS 7 10.0.0.53"};
    // "~." is resolved's routing domain for all names. The servers are listed with the higher
    // address first, so sorting them would fail the row.
    QTest::newRow("two servers in the given order, the tunnel gets every name, domains first")
        << 7 << QStringList{"10.0.0.54", "10.0.0.53"} << true
        << QStringList{"SetLinkDomains 7 ~.", "SetLinkDNS 7 10.0.0.54 10.0.0.53",
                       "SetLinkDefaultRoute 7 yes"};
    // The longest list that is accepted; refusesBadInput_data has nine.
    QTest::newRow("eight servers")
        << 12 << numbered("172.16.0.", 8) << false
        << QStringList{"SetLinkDNS 12 " + numbered("172.16.0.", 8).join(u' ')};
    QTest::newRow("bytes above 127 in every place, the highest unicast address")
        << 3 << QStringList{"128.129.130.131", "223.255.255.254"} << false
        << QStringList{"SetLinkDNS 3 128.129.130.131 223.255.255.254"};
    // Loopback addresses are accepted, unlike the 0.x, multicast and reserved ones in
    // refusesBadInput_data.
    QTest::newRow("a local stub resolver")
        << 2 << QStringList{"127.0.0.1"} << true
        << QStringList{"SetLinkDomains 2 ~.", "SetLinkDNS 2 127.0.0.1",
                       "SetLinkDefaultRoute 2 yes"};
}

void TestResolvedDns::sendsServers() {
    QFETCH(int, link);
    QFETCH(QStringList, servers);
    QFETCH(bool, routeAllNames);
    QFETCH(QStringList, calls);
    QCOMPARE(startFake(), QString());
    ResolvedDns dns;
    // The error text is compared with an empty string, rather than tested for emptiness, so that a
    // failure prints it.
    QCOMPARE(QString::fromStdString(dns.setLinkDns(link, hostOrder(servers), routeAllNames)),
             QString());
    QCOMPARE(callsBeforeSentinel(dns), calls);
}

void TestResolvedDns::revertsLink() {
    QCOMPARE(startFake(), QString());
    ResolvedDns dns;
    QCOMPARE(QString::fromStdString(dns.revertLink(5)), QString());
    QCOMPARE(callsBeforeSentinel(dns), QStringList{"RevertLink 5"});
}

// Each row breaks one rule and keeps the rest valid, so a refusal can be put down to that rule.
void TestResolvedDns::refusesBadInput_data() {
    QTest::addColumn<bool>("revert");
    QTest::addColumn<int>("link");
    QTest::addColumn<QStringList>("servers");
    const QStringList good{"10.0.0.53"};
    QTest::newRow("link index 0") << false << 0 << good;
    QTest::newRow("negative link index") << false << -2 << good;
    QTest::newRow("no servers") << false << 7 << QStringList{};
    QTest::newRow("nine servers") << false << 7 << numbered("10.0.0.", 9);
    QTest::newRow("0.0.0.0") << false << 7 << QStringList{"0.0.0.0"};
    QTest::newRow("this network, 0.1.2.3") << false << 7 << QStringList{"0.1.2.3"};
    QTest::newRow("multicast 224.0.0.1") << false << 7 << QStringList{"224.0.0.1"};
    QTest::newRow("multicast 239.255.255.250") << false << 7 << QStringList{"239.255.255.250"};
    QTest::newRow("reserved 240.0.0.1") << false << 7 << QStringList{"240.0.0.1"};
    QTest::newRow("broadcast") << false << 7 << QStringList{"255.255.255.255"};
    // The list is refused as a whole: the good first server must not be sent either.
    QTest::newRow("a bad server after a good one")
        << false << 7 << QStringList{"10.0.0.53", "224.0.0.1"};
    QTest::newRow("revert link index 0") << true << 0 << QStringList{};
    QTest::newRow("revert negative link index") << true << -1 << QStringList{};
}

void TestResolvedDns::refusesBadInput() {
    QFETCH(bool, revert);
    QFETCH(int, link);
    QFETCH(QStringList, servers);
    QCOMPARE(startFake(), QString());
    ResolvedDns dns;
    // Names are routed here, so a check made too late would already have sent SetLinkDomains, and
    // the empty list below would not match.
    const std::string failure =
        revert ? dns.revertLink(link) : dns.setLinkDns(link, hostOrder(servers), true);
    QVERIFY(!failure.empty());
    QCOMPARE(callsBeforeSentinel(dns), QStringList{});
}

// The fake gives three link indexes special treatment: 99 is refused at once, 97 takes the domains
// but refuses the servers, and 98 gets no answer. A refusal must carry resolved's error name, a
// missing answer the name of the method that was called.
void TestResolvedDns::failureComesBack_data() {
    QTest::addColumn<bool>("revert");
    QTest::addColumn<int>("link");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QStringList>("calls");
    const QString refusal = QStringLiteral("org.freedesktop.resolve1.NoSuchLink");
    // The first call failed, so nothing was set and no revert is expected.
    QTest::newRow("domains refused: no servers follow")
        << false << 99 << refusal << QStringList{"SetLinkDomains 99 ~."};
    QTest::newRow("revert refused") << true << 99 << refusal << QStringList{"RevertLink 99"};
    // The domains were already set when the servers were refused. Left there, "~." would draw
    // every name to a link without these servers, so a revert has to follow.
    QTest::newRow("servers refused: the domains are taken back")
        << false << 97 << refusal
        << QStringList{"SetLinkDomains 97 ~.", "SetLinkDNS 97 10.0.0.53", "RevertLink 97"};
    QTest::newRow("no answer to the domains: no servers follow")
        << false << 98 << QStringLiteral("SetLinkDomains") << QStringList{"SetLinkDomains 98 ~."};
    QTest::newRow("no answer to the revert")
        << true << 98 << QStringLiteral("RevertLink") << QStringList{"RevertLink 98"};
}

void TestResolvedDns::failureComesBack() {
    QFETCH(bool, revert);
    QFETCH(int, link);
    QFETCH(QString, said);
    QFETCH(QStringList, calls);
    QCOMPARE(startFake(), QString());
    // Short, so the link that never answers costs little.
    ResolvedDns dns(300ms);
    const std::string failure =
        revert ? dns.revertLink(link) : dns.setLinkDns(link, hostOrder({"10.0.0.53"}), true);
    QVERIFY2(QString::fromStdString(failure).contains(said), failure.c_str());
    // The connection still serves after an error or a reply that never came.
    QCOMPARE(callsBeforeSentinel(dns), calls);
}

// One ResolvedDns object lives through the restart. Its first connection dies with the old bus,
// and the next call has to open a new one by itself and succeed.
void TestResolvedDns::reconnectsAfterBusRestart() {
    QCOMPARE(startFake(), QString());
    ResolvedDns dns;
    QCOMPARE(QString::fromStdString(dns.revertLink(5)), QString());
    // An empty list means "RevertLink 5" was the first line the fake printed.
    QCOMPARE(callsUntil(QStringLiteral("RevertLink 5")), QStringList{});
    // Stops the bus and the fake together, so both are started again, the bus first because the
    // fake needs it to own its name.
    cleanup();
    QCOMPARE(startBus(), QString());
    QCOMPARE(startFake(), QString());
    QCOMPARE(QString::fromStdString(dns.revertLink(6)), QString());
    QCOMPARE(callsUntil(QStringLiteral("RevertLink 6")), QStringList{});
}

// This fake does not know SetLinkDefaultRoute. Unlike refused servers, that must count as success
// and must not cause a revert.
void TestResolvedDns::olderResolvedWithoutDefaultRoute() {
    QCOMPARE(startFake(true), QString());
    ResolvedDns dns;
    QCOMPARE(QString::fromStdString(dns.setLinkDns(7, hostOrder({"10.0.0.53"}), true)), QString());
    // No such method there: "~." alone routes the names, and the servers stay.
    QCOMPARE(callsBeforeSentinel(dns),
             (QStringList{"SetLinkDomains 7 ~.", "SetLinkDNS 7 10.0.0.53"}));
}

void TestResolvedDns::watchSeesResolvedStart_data() {
    QTest::addColumn<bool>("busRestarts");
    QTest::newRow("resolved restarts") << false;
    QTest::newRow("the bus restarts, resolved on it") << true;
}

// The watch says so once each time resolved starts, and not while it runs.
void TestResolvedDns::watchSeesResolvedStart() {
    QFETCH(bool, busRestarts);
    QCOMPARE(startFake(), QString());
    vantor::netd::ResolverWatch watch;
    // Whether the watch reports a start within `limitMs`.
    auto started = [&watch](int limitMs) {
        QDeadlineTimer deadline(limitMs);
        while (!deadline.hasExpired()) {
            pollfd ready{watch.fd(), POLLIN, 0};
            if (::poll(&ready, 1, int(deadline.remainingTime())) > 0 && watch.process())
                return true;
        }
        return false;
    };
    // resolved was running before the watch was made, and that must not be reported as a start.
    QVERIFY(!started(200));
    if (busRestarts) {
        cleanup();
        QCOMPARE(startBus(), QString());
    } else {
        m_resolved.stopFake();
    }
    // Both cases meet here: the fake takes its name again, on the old bus or on the new one, and
    // this is the start to be reported.
    QCOMPARE(startFake(), QString());
    // A bus that went is looked for again after a second.
    QVERIFY(started(5000));
    // The one start must not be reported a second time.
    QVERIFY(!started(200));
}

// The servers are texts here, as they reach Resolve1Control. A row with told false expects no call
// at all, not a shortened list. Loopback is no point-to-point link, so the good rows expect
// SetLinkDNS alone.
void TestResolvedDns::controlSendsOnlyIpv4_data() {
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<bool>("told");
    // "%1" stands for the interface's index.
    QTest::addColumn<QStringList>("calls");
    const QStringList none;
    QTest::newRow("one server") << "lo" << QStringList{"192.0.2.53"} << true
                                << QStringList{"SetLinkDNS %1 192.0.2.53"};
    // The higher address stands first, which shows that the order given is kept.
    QTest::newRow("two servers in order")
        << "lo" << QStringList{"198.51.100.2", "192.0.2.1"} << true
        << QStringList{"SetLinkDNS %1 198.51.100.2 192.0.2.1"};
    QTest::newRow("a command after the address")
        << "lo" << QStringList{"8.8.8.8; rm"} << false << none;
    QTest::newRow("IPv6") << "lo" << QStringList{"::1"} << false << none;
    QTest::newRow("IPv4 inside IPv6") << "lo" << QStringList{"::ffff:8.8.8.8"} << false << none;
    QTest::newRow("empty text") << "lo" << QStringList{""} << false << none;
    QTest::newRow("no servers") << "lo" << QStringList{} << false << none;
    QTest::newRow("space before") << "lo" << QStringList{" 8.8.8.8"} << false << none;
    QTest::newRow("three parts") << "lo" << QStringList{"8.8.8"} << false << none;
    // Some parsers read a leading zero as octal and would take this for 8.0.0.1.
    QTest::newRow("leading zero") << "lo" << QStringList{"010.0.0.1"} << false << none;
    QTest::newRow("NUL inside") << "lo"
                                << QStringList{QStringLiteral("8.8.8.8") + QChar(0) +
                                               QStringLiteral("1")}
                                << false << none;
    QTest::newRow("a good server, then IPv6")
        << "lo" << QStringList{"8.8.8.8", "::1"} << false << none;
    QTest::newRow("no such interface") << "nosuch0" << QStringList{"8.8.8.8"} << false << none;
    QTest::newRow("no interface name") << "" << QStringList{"8.8.8.8"} << false << none;
    // Linux interface names hold at most 15 characters; this one has 20.
    QTest::newRow("name too long") << QString(20, u'l') << QStringList{"8.8.8.8"} << false << none;
}

void TestResolvedDns::controlSendsOnlyIpv4() {
    QFETCH(QString, interfaceName);
    QFETCH(QStringList, servers);
    QFETCH(bool, told);
    QFETCH(QStringList, calls);
    QCOMPARE(startFake(), QString());
    calls = withLinkIndex(calls, interfaceName);
    Resolve1Control control;
    QVERIFY(control.available());
    // ignoreMessage also fails the test when no such message comes, so this demands a warning for
    // every refusal; the pattern accepts any text that is not empty.
    if (!told)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
    QCOMPARE(control.setServers(interfaceName, servers), told);
    // Calls that came back with a reply were printed before the sentinel was sent.
    ResolvedDns sentinel;
    QCOMPARE(callsBeforeSentinel(sentinel), calls);
}

// The two bad names must fail before anything is sent, since an unknown interface has no index to
// revert.
void TestResolvedDns::controlReverts_data() {
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<bool>("told");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("loopback") << "lo" << true << QStringList{"RevertLink %1"};
    QTest::newRow("no such interface") << "nosuch0" << false << QStringList{};
    QTest::newRow("no interface name") << "" << false << QStringList{};
}

void TestResolvedDns::controlReverts() {
    QFETCH(QString, interfaceName);
    QFETCH(bool, told);
    QFETCH(QStringList, calls);
    QCOMPARE(startFake(), QString());
    calls = withLinkIndex(calls, interfaceName);
    Resolve1Control control;
    if (!told)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
    QCOMPARE(control.revert(interfaceName), told);
    ResolvedDns sentinel;
    QCOMPARE(callsBeforeSentinel(sentinel), calls);
}

// The caller does not say which links get every name: Resolve1Control has to tell from the
// interface itself. Both rows give the same server, so only the kind of link makes the difference.
void TestResolvedDns::controlRoutesAllNamesToPointToPointLinks_data() {
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("a TUN interface, as the tunnel's")
        << "vtun0"
        << QStringList{"SetLinkDomains %1 ~.", "SetLinkDNS %1 10.8.0.1",
                       "SetLinkDefaultRoute %1 yes"};
    QTest::newRow("an Ethernet-like LAN adapter") << "va" << QStringList{"SetLinkDNS %1 10.8.0.1"};
}

void TestResolvedDns::controlRoutesAllNamesToPointToPointLinks() {
    QFETCH(QString, interfaceName);
    QFETCH(QStringList, calls);
    // Without the namespace neither vtun0 nor va was made.
    if (!m_namespaceSkip.isEmpty())
        QSKIP(qPrintable(m_namespaceSkip));
    QCOMPARE(startFake(), QString());
    const unsigned index = ::if_nametoindex(qPrintable(interfaceName));
    // An index of 0 would mean the link is missing. withLinkIndex would put it into the expected
    // lines without a word, so this test looks the index up itself and checks it.
    QVERIFY(index > 0);
    for (QString& call : calls)
        call.replace(QStringLiteral("%1"), QString::number(index));
    Resolve1Control control;
    QVERIFY(control.setServers(interfaceName, {QStringLiteral("10.8.0.1")}));
    ResolvedDns sentinel;
    QCOMPARE(callsBeforeSentinel(sentinel), calls);
}

QTEST_GUILESS_MAIN(TestResolvedDns)
#include "tst_resolved_dns.moc"
