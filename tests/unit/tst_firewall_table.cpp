// The broker's firewall table: which rules each state gives (a pure function, checked line by
// line), and that nftables takes every one of them and replaces the table in one step (in a
// network namespace of the test's own, as root).
#include "netd/firewall_table.h"
#include "support/own_netns.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace vantor::netd;
using vantor::tunnel::GuardCarrier;
using vantor::tunnel::GuardState;

Q_DECLARE_METATYPE(FirewallState)

namespace {

// The first part goes into the highest byte: 192, 168, 1, 0 gives 0xC0A80100. Each part must be 0
// to 255, or its bits run into the neighbouring part.
constexpr Ipv4 ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// The base state that several tests start from and then alter. The server and the allowed hosts go
// in through merge, the local subnets directly. The guard's carrier is left at its default, which
// the rows expect to come out as L2TP's UDP port 1701.
FirewallState dialingL2tp(bool killSwitch) {
    FirewallState state;
    GuardState guard;
    guard.killSwitch = killSwitch;
    guard.server = ip(203, 0, 113, 7);
    guard.allowedHosts = {ip(198, 51, 100, 1), ip(198, 51, 100, 2)};
    state.merge(guard);
    state.localSubnets4 = {Subnet4{ip(192, 168, 1, 0), 24}};
    Subnet6 lan;
    lan.network = {0x20, 0x01, 0x0d, 0xb8, 0, 1};
    lan.prefixLength = 64;
    state.localSubnets6 = {lan};
    return state;
}

// Indentation and empty lines are removed, so an index into the result counts lines with content.
// The checks of the first two lines and of the line after the hook depend on that.
QStringList linesOf(const std::string& ruleset) {
    QStringList lines;
    for (const QString& line : QString::fromStdString(ruleset).split(u'\n', Qt::SkipEmptyParts))
        lines << line.trimmed();
    return lines;
}

// Gives what nft wrote to its standard output, so a program that can't be started gives an empty
// text. Callers look for nft first, because a check that something is absent from the listing
// would pass on an empty one.
QString nft(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("nft"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// Qt Test runs the slots in the order they are declared. The one that enters a network namespace
// and loads tables into the kernel stands last; the others only look at generated text and merged
// states, and need neither root nor nft.
class TestFirewallTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rules_data() {
        QTest::addColumn<FirewallState>("state");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        // A reject answers the sending program with an error at once, where a drop would leave it
        // waiting for its own time-out.
        const QString reject6 = QStringLiteral("reject with icmpv6 type admin-prohibited");
        const QString reject4 = QStringLiteral("reject with icmp type admin-prohibited");
        // Expected whether the kill switch is on or off. Link-local addresses, link multicast and
        // neighbour discovery have to stay open, since IPv6 on the local link can't find its
        // routers and neighbours without them.
        const QStringList ipv6Block{
            QStringLiteral("meta nfproto ipv6 jump outside6"),
            QStringLiteral("ip6 daddr { fe80::/10, ff02::/16 } accept"),
            QStringLiteral("icmpv6 type { nd-router-solicit, nd-router-advert, "
                           "nd-neighbor-solicit, nd-neighbor-advert, nd-redirect } accept"),
            reject6,
            QStringLiteral("oifname \"lo\" accept"),
            QStringLiteral("type filter hook output priority 0; policy accept;"),
        };

        // With the switch off there is not even a jump to the IPv4 chain, so the absent list names
        // the jump as well as the rules behind it. The IPv6 prefix of the LAN is accepted in this
        // state only; the next row expects it to be gone.
        QTest::newRow("kill switch off: IPv6 blocked beyond the link, IPv4 untouched")
            << dialingL2tp(false)
            << (ipv6Block + QStringList{QStringLiteral("ip6 daddr { 2001:db8:1::/64 } accept")})
            << QStringList{QStringLiteral("meta nfproto ipv4 jump outside4"), reject4,
                           QStringLiteral("udp dport 1701"), QStringLiteral("udp dport 53")};

        // DHCP from port 68 to 67 stays open so that the machine can get and renew its lease. No
        // tunnel is named yet, so there must be no interface set; the loopback rule doesn't match
        // "oifname {" because it has no brace.
        QTest::newRow("kill switch on, dialing L2TP: the carrier, the hosts, the LAN without DNS")
            << dialingL2tp(true)
            << (ipv6Block +
                QStringList{
                    QStringLiteral("meta nfproto ipv4 jump outside4"),
                    QStringLiteral("ip daddr 203.0.113.7 udp dport 1701 accept"),
                    QStringLiteral("ip daddr { 198.51.100.1, 198.51.100.2 } accept"),
                    QStringLiteral("ip daddr { 192.168.1.0/24 } accept"),
                    QStringLiteral("udp sport 68 udp dport 67 accept"),
                    QStringLiteral("udp dport 53 ") + reject4,
                    QStringLiteral("tcp dport 53 ") + reject4,
                    QStringLiteral("udp dport 53 ") + reject6,
                    reject4,
                })
            << QStringList{QStringLiteral("tcp dport 1723"), QStringLiteral("2001:db8:1::/64"),
                           QStringLiteral("oifname {")};

        FirewallState pptp = dialingL2tp(true);
        // Assigning the list replaces the L2TP server that the base state merged in, which is why
        // port 1701 must be absent. PPTP needs two rules for one server: TCP 1723 for control and
        // GRE for the data.
        pptp.carriers = {FirewallState::Carrier{ip(203, 0, 113, 9), GuardCarrier::Pptp}};
        pptp.tunnels = {"vantor0", "vantor1"};
        QTest::newRow("kill switch on, connected over PPTP: its TCP and GRE, the tunnels")
            << pptp
            << QStringList{QStringLiteral("ip daddr 203.0.113.9 tcp dport 1723 accept"),
                           QStringLiteral("ip daddr 203.0.113.9 ip protocol gre accept"),
                           QStringLiteral("oifname { \"vantor0\", \"vantor1\" } accept")}
            << QStringList{QStringLiteral("udp dport 1701")};

        FirewallState noServer;
        noServer.killSwitch = true;
        // The first name holds a quote and a semicolon, which would end the quoted string and
        // start a new nft command; the second is empty. Both have to be left out, and with no name
        // remaining the whole rule goes too, as does the rule for allowed hosts.
        noServer.tunnels = {"evil\" accept; flush ruleset", ""};
        QTest::newRow("nothing named yet: everything outside closed; odd names never reach it")
            << noServer << QStringList{reject4, reject6}
            << QStringList{QStringLiteral("ip daddr {"), QStringLiteral("flush"),
                           QStringLiteral("oifname {"), QStringLiteral("dport 1701")};

        // The GRE sockets' limits come first, ahead of loopback and the tunnels, guard or not.
        const QStringList greBlock{
            QStringLiteral("meta mark & 0xffff0000 == 0x766e0000 jump gre_sockets"),
            QStringLiteral("meta mark 0x766e0007 ip daddr 203.0.113.9 ip protocol gre fib saddr "
                           "type local @th,0,16 & 0x2007 == 0x2001 @th,48,16 17 return"),
            QStringLiteral("meta mark 0x766e0008 ip daddr 203.0.113.10 ip protocol gre fib saddr "
                           "type local @th,0,16 & 0x2007 == 0x2001 @th,48,16 65535 return"),
            QStringLiteral("counter drop"),
        };
        // Takes the state by value, so the caller's own stays unchanged. The low half of a mark
        // numbers the socket and the high half is what the jump matches: GreMarkBase | 7 is
        // 0x766e0007. The last number is the call id, 16 bits at offset 48 of the GRE header;
        // 65535 is its largest value. The flags match asks for a key and GRE version 1.
        const auto withGre = [](FirewallState state) {
            state.greSockets = {{GreMarkBase | 7, ip(203, 0, 113, 9), 17},
                                {GreMarkBase | 8, ip(203, 0, 113, 10), 65535}};
            return state;
        };
        FirewallState greOnly = withGre({});
        greOnly.guarded = false;
        QTest::newRow("GRE sockets out, no guard: their limits alone")
            << greOnly << greBlock
            << QStringList{QStringLiteral("oifname \"lo\""), QStringLiteral("outside6"),
                           QStringLiteral("outside4")};
        QTest::newRow("GRE sockets out with the kill switch: their limits, then the guard")
            << withGre(pptp) << (greBlock + QStringList{QStringLiteral("jump outside4")})
            << QStringList{};
        // No guard and no sockets still gives a table: without any "return" rule the chain
        // consists of the drop, so a packet that still carries a mark of this range can't get out.
        FirewallState leftOnly;
        leftOnly.guarded = false;
        QTest::newRow("only sockets whose connection closed: every marked packet dropped")
            << leftOnly
            << QStringList{QStringLiteral("jump gre_sockets"), QStringLiteral("counter drop")}
            << QStringList{QStringLiteral("return"), QStringLiteral("outside6")};
    }

    // The GRE sockets' limits ahead of everything else in the output chain.
    void greLimitsComeFirst() {
        FirewallState state = dialingL2tp(true);
        state.greSockets = {{GreMarkBase | 1, ip(203, 0, 113, 9), 1}};
        const QStringList lines = linesOf(firewallRuleset(state));
        const auto hook =
            lines.indexOf(QStringLiteral("type filter hook output priority 0; policy accept;"));
        QVERIFY(hook > 0);
        QVERIFY2(lines.value(hook + 1).endsWith(QStringLiteral("jump gre_sockets")),
                 qPrintable(lines.join(u'\n')));
    }

    // An expected rule may be a whole line or only part of one, such as "jump outside4", so the
    // full text is searched too. The absent entries are fragments for the same reason: one match
    // anywhere fails the row.
    void rules() {
        QFETCH(FirewallState, state);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const std::string ruleset = firewallRuleset(state);
        const QStringList lines = linesOf(ruleset);
        for (const QString& rule : present)
            QVERIFY2(lines.contains(rule) || QString::fromStdString(ruleset).contains(rule),
                     qPrintable(rule + QStringLiteral("\nmissing from\n") +
                                QString::fromStdString(ruleset)));
        for (const QString& rule : absent)
            QVERIFY2(!QString::fromStdString(ruleset).contains(rule),
                     qPrintable(rule + QStringLiteral("\nshould not be in\n") +
                                QString::fromStdString(ruleset)));
        // One batch that replaces the table, whatever was there.
        QCOMPARE(lines.value(0), QStringLiteral("add table inet vantor_guard"));
        // Deleting a table that doesn't exist would fail the whole batch, and adding one that
        // exists changes nothing. The add before the delete therefore makes the same text work for
        // the first load and for every later one.
        QCOMPARE(lines.value(1), QStringLiteral("delete table inet vantor_guard"));
    }

    // The two guards differ only in the kill switch. Merging the second must turn the switch on
    // for the whole state, yet leave one carrier and one allowed host, not two of each.
    void mergedGuardsNameEachAddressOnce() {
        GuardState a;
        a.server = ip(203, 0, 113, 7);
        a.allowedHosts = {ip(198, 51, 100, 1)};
        GuardState b = a;
        b.killSwitch = true;
        FirewallState state;
        state.merge(a);
        state.merge(b);
        QVERIFY(state.killSwitch);
        QCOMPARE(state.carriers.size(), std::size_t(1));
        QCOMPARE(state.allowedHosts.size(), std::size_t(1));
    }

    void nftablesTakesEveryStateAndReplacesTheTable() {
        // The helper returns the reason it failed, or an empty text on success. Without a
        // namespace of its own the test must not go on, since it would change the firewall of the
        // machine it runs on.
        if (const QString why = vantor::test::enterOwnNetworkNamespace(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // The loopback interface of a new network namespace starts out down.
        vantor::test::runIp({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                             QStringLiteral("up")});
        // Only the listings need the nft program. The calls to apply are checked either way, so
        // they have to succeed without it.
        const bool nftInstalled = !QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty();
        FirewallTable table;
        QVERIFY(!table.present());
        FirewallState on = dialingL2tp(true);
        on.tunnels = {"vantor0"};
        QCOMPARE(table.apply(dialingL2tp(false)), std::string());
        QVERIFY(table.present());
        if (nftInstalled)
            QVERIFY(!nft({QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"),
                          QStringLiteral("vantor_guard")})
                         .contains(QStringLiteral("outside4")));
        QCOMPARE(table.apply(on), std::string());
        if (nftInstalled) {
            const QString listed = nft({QStringLiteral("list"), QStringLiteral("table"),
                                        QStringLiteral("inet"), QStringLiteral("vantor_guard")});
            QVERIFY2(listed.contains(QStringLiteral("udp dport 1701 accept")), qPrintable(listed));
            // The listing is in nft's own wording, not the generated text: a set with one member
            // comes back without its braces.
            QVERIFY(listed.contains(QStringLiteral("oifname \"vantor0\" accept")));
        }
        FirewallState greOnly;
        greOnly.guarded = false;
        // The ruleset writes the call id in decimal, 4660 here, while nft lists it in hexadecimal,
        // so the check below looks for 0x1234.
        greOnly.greSockets = {{GreMarkBase | 3, ip(203, 0, 113, 9), 0x1234}};
        QCOMPARE(table.apply(greOnly), std::string());
        if (nftInstalled) {
            const QString listed = nft({QStringLiteral("list"), QStringLiteral("table"),
                                        QStringLiteral("inet"), QStringLiteral("vantor_guard")});
            // nftables takes the call id's match as written: it checks the key it sends with.
            QVERIFY2(listed.contains(QStringLiteral("fib saddr type local")) &&
                         listed.contains(QStringLiteral("0x1234 return")),
                     qPrintable(listed));
            // The state applied before had this chain, so its absence shows that the table was
            // replaced and not added to.
            QVERIFY(!listed.contains(QStringLiteral("outside6")));
        }
        QCOMPARE(table.remove(), std::string());
        QVERIFY(!table.present());
        QCOMPARE(table.remove(), std::string()); // gone already is fine
    }
};

QTEST_GUILESS_MAIN(TestFirewallTable)
#include "tst_firewall_table.moc"
