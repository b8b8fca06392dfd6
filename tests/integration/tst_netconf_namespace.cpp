// Routes, ARP cache and adapters on the real tables of a network namespace of the test's own (a
// fresh one per test function): the bypass route through a LAN gateway, and the three table
// texts against what `ip` reports in the same namespace.

#include "netconf/address_text.h"
#include "netconf/network_configuration.h"
#include "platform/linux/network/netlink_ip_tables.h"
#include "platform/linux/registry/file_registry.h"
#include "support/own_netns.h"
#include "support/split.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <tuple>

using namespace vantor;
using namespace vantor::test;

namespace {

// Lies outside the 192.168.1.x LAN of buildLan(), so a packet to it would leave through the
// default gateway unless a route of its own exists.
const QString Bypass = QStringLiteral("203.0.113.7");

// One element per route in the main table whose destination is exactly this /32, so the default
// route is not counted. An empty list means no such route. Lines are not trimmed, so ip's trailing
// blank stays.
QStringList routesTo(const QString& destination) {
    return runIp({"-4", "route", "show", "table", "main", "to", destination + "/32"})
        .split(u'\n', Qt::SkipEmptyParts);
}

QString withoutSpaces(QString text) {
    return text.remove(u' ');
}

// Dotted mask for a prefix of 0 to 32. For 30, ~0u << 2 leaves the two low bits clear, giving
// 255.255.255.252.
QString maskText(int prefixLength) {
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined in C++.
    const std::uint32_t bits = prefixLength == 0 ? 0 : ~0u << (32 - prefixLength);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(bits >> 24)
        .arg((bits >> 16) & 0xFF)
        .arg((bits >> 8) & 0xFF)
        .arg(bits & 0xFF);
}

// Upper-case hex without padding, so 26 gives "1A". The route and adapter tests pad it to eight
// digits themselves; the ARP test compares it bare.
QString hexIndex(int index) {
    return QString::number(index, 16).toUpper();
}

// ip's JSON names the device of a route or neighbour while the table texts print its index; this
// map joins the two. Looking up a name it lacks, the empty one included, gives 0.
QHash<QString, int> interfaceIndexes() {
    QHash<QString, int> indexes;
    for (const QJsonValue& link : ipJson({"link", "show"}))
        indexes.insert(link["ifname"].toString(), link["ifindex"].toInt());
    return indexes;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, so the four members never
// carry over between tests and each test builds the LAN it needs, if it needs one.
class TestNetconfNamespace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void emptyNamespace();
    void preparationTakesTheLanGateway();
    void addingCreatesOneHostRoute();
    void withoutNeighbourTheInterfaceIs65540();
    void removingRemovesEveryRouteToTheBypass();
    void twoRemovalsRemoveOnce();
    void routeListMatchesIp();
    void arpListMatchesIp();
    void adapterListMatchesIp();

private:
    // Declared in the order init() builds them. Members are destroyed in reverse, so the
    // configuration would go before the tables and registry it was built from even without
    // cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FileRegistry> m_registry;
    std::unique_ptr<NetlinkIpTables> m_tables;
    std::unique_ptr<NetworkConfiguration> m_netconf;
};

// The namespace must be entered first, since everything built after it acts on the calling
// process's network. A skip here also skips the test function that was about to run.
void TestNetconfNamespace::init() {
    const QString reason = enterOwnNetworkNamespace();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    m_dir = std::make_unique<QTemporaryDir>();
    // Backed by this test's temporary directory, so registry values start empty each time.
    m_registry = std::make_unique<FileRegistry>(m_dir->path());
    // Opened after the move, so its netlink socket belongs to the new namespace.
    m_tables = std::make_unique<NetlinkIpTables>();
    m_netconf = std::make_unique<NetworkConfiguration>(*m_tables, *m_registry);
    QVERIFY(m_netconf->loadIpHelper());
    m_netconf->routes().reserveRoutes();
}

// Tears down in the reverse of init(). After a skipped init() the pointers are still null, and
// reset() on a null pointer does nothing.
void TestNetconfNamespace::cleanup() {
    m_netconf.reset();
    m_tables.reset();
    m_registry.reset();
    m_dir.reset();
}

void TestNetconfNamespace::emptyNamespace() {
    QStringList lines;
    // The same list goes to all three calls without being cleared. Each comparison expects exactly
    // one line, so each call has to replace the contents, not append.
    m_netconf->text().routeList(&lines);
    QCOMPARE(lines, QStringList{QStringLiteral("no entries.")});
    m_netconf->text().arpList(&lines);
    QCOMPARE(lines, QStringList{QStringLiteral(" ARP-cache empty.")});
    // Loopback is not an adapter.
    m_netconf->text().adapterList(&lines);
    QCOMPARE(lines, QStringList{QStringLiteral("no entries.")});
    // No route table lines: the local gateway is empty, and so is routing.
    QVERIFY(m_netconf->routes().prepareGlobalRoutes(Bypass));
    // Preparation still reports success without a default route; the missing gateway shows only as
    // an empty field.
    QCOMPARE(m_netconf->routes().routerlist.first().gateway, QString());
}

void TestNetconfNamespace::preparationTakesTheLanGateway() {
    const QString error = buildLan();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The other tests call prepareGlobalRoutes() directly; here type 0 has to lead to the same
    // prepared list.
    QVERIFY(m_netconf->routes().routetypeChange(0, Bypass));
    const Tmyrouters& list = m_netconf->routes().routerlist;
    QCOMPARE(list.size(), 2000);
    // A host route: the mask is all ones, and the gateway is the one of the LAN's default route.
    QCOMPARE(list.first(),
             (Tmyrouter{Bypass, QStringLiteral("255.255.255.255"), QStringLiteral("192.168.1.1")}));
    // The list keeps its fixed length, so the other 1999 entries must have an empty destination,
    // which marks them as holding no route.
    QVERIFY(std::all_of(list.begin() + 1, list.end(),
                        [](const Tmyrouter& entry) { return entry.destionation.isEmpty(); }));
}

void TestNetconfNamespace::addingCreatesOneHostRoute() {
    const QString error = buildLan();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(m_netconf->routes().prepareGlobalRoutes(Bypass));
    m_netconf->routes().addRoutes();
    const QStringList routes = routesTo(Bypass);
    // Only the one filled entry of the 2000 may reach the kernel.
    QCOMPARE(routes.size(), 1);
    // The blank after "va" keeps a longer interface name with the same beginning from matching.
    QVERIFY2(routes.first().startsWith(Bypass + QStringLiteral(" via 192.168.1.1 dev va ")),
             qPrintable(routes.first()));
}

// The interface for a gateway is found through the gateway's neighbour entry. With that entry left
// out of the LAN, the lookup yields UnknownInterface although the default route still names the
// gateway.
void TestNetconfNamespace::withoutNeighbourTheInterfaceIs65540() {
    const QString error = buildLan(false);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(m_netconf->routes().prepareGlobalRoutes(Bypass));
    QCOMPARE(m_netconf->routes().interfaceForGateway(QStringLiteral("192.168.1.1")),
             BypassRoutes::UnknownInterface);
    // The route on that interface cannot be created; the failure is ignored.
    m_netconf->routes().addRoutes();
    QVERIFY(routesTo(Bypass).isEmpty());
}

void TestNetconfNamespace::removingRemovesEveryRouteToTheBypass() {
    QString error = buildLan();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Different metrics let several routes to one destination coexist; the kernel would refuse a
    // second one with the same metric. These two also differ from the prepared route in gateway
    // and device.
    error = runIpSteps({{"route", "add", Bypass, "via", "192.168.1.3", "dev", "va", "metric", "7"},
                        {"route", "add", Bypass, "dev", "vb", "metric", "9"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(m_netconf->routes().prepareGlobalRoutes(Bypass));
    m_netconf->routes().addRoutes();
    // The two routes added by hand and the one from addRoutes().
    QCOMPARE(routesTo(Bypass).size(), 3);
    m_netconf->routes().removeRoutes();
    QCOMPARE(routesTo(Bypass), QStringList());
    QVERIFY(runIp({"-4", "route", "show", "default"}).contains(QStringLiteral("via 192.168.1.1")));
}

// The applied flag belongs to the caller and is passed by reference. Applying sets it and removing
// clears it, which makes a repeated call of either kind do nothing.
void TestNetconfNamespace::twoRemovalsRemoveOnce() {
    const QString error = buildLan();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    BypassRoutes& routes = m_netconf->routes();
    QVERIFY(routes.prepareGlobalRoutes(Bypass));
    bool applied = false;
    applyRoutesOnce(routes, applied);
    applyRoutesOnce(routes, applied);
    QVERIFY(applied);
    QCOMPARE(routesTo(Bypass).size(), 1);
    removeAppliedRoutes(routes, applied);
    QVERIFY(!applied);
    QVERIFY(routesTo(Bypass).isEmpty());
    // A route added by someone else after the first removal stays.
    QVERIFY(runIpSteps({{"route", "add", Bypass, "via", "192.168.1.1", "dev", "va"}}).isEmpty());
    // With the flag already false this must not reach removeRoutes(), which would delete the
    // foreign route too, as it has the same destination.
    removeAppliedRoutes(routes, applied);
    QCOMPARE(routesTo(Bypass).size(), 1);
}

void TestNetconfNamespace::routeListMatchesIp() {
    QString error = buildLan();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // One route for each case of the text: a connected /30 that comes with the address, gateways
    // with a metric, one network address under two prefixes, an on-link route, a blackhole and a
    // host route.
    error = runIpSteps({{"addr", "add", "172.16.5.1/30", "dev", "vb"},
                        {"route", "add", "10.1.0.0/16", "via", "192.168.1.1", "metric", "5"},
                        {"route", "add", "10.1.0.0/24", "via", "192.168.1.9", "metric", "1024"},
                        {"route", "add", "10.2.3.0/24", "dev", "vb"},
                        {"route", "add", "blackhole", "10.9.0.0/16"},
                        {"route", "add", Bypass, "via", "192.168.1.1", "dev", "va"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QHash<QString, int> indexes = interfaceIndexes();
    using Fields = std::tuple<QString, QString, QString, QString, QString, QString>;
    QList<Fields> expected;
    for (const QJsonValue& route : ipJson({"-4", "route", "show", "table", "main"})) {
        QString destination = route["dst"].toString();
        int prefix = 32;
        if (destination == u"default") {
            destination = QStringLiteral("0.0.0.0");
            prefix = 0;
        } else if (destination.contains(u'/')) {
            prefix = destination.section(u'/', 1).toInt();
            destination = destination.section(u'/', 0, 0);
        }
        const QString gateway = route["gateway"].toString(QStringLiteral("0.0.0.0"));
        // The blackhole test comes first because such a route has no gateway either and would
        // otherwise count as local.
        const QString type = route["type"].toString() == u"blackhole" ? QStringLiteral("invalid")
                             : route.toObject().contains("gateway")   ? QStringLiteral("remote")
                                                                      : QStringLiteral("local");
        // A blackhole route has no device, so its index becomes 0 and prints as "00000000". A
        // route without a metric in the JSON counts as metric 0.
        expected << Fields{
            destination, maskText(prefix),
            gateway,     hexIndex(indexes.value(route["dev"].toString())).rightJustified(8, u'0'),
            type,        QString::number(route["metric"].toInt())};
    }

    QStringList lines;
    m_netconf->text().routeList(&lines);
    QList<Fields> actual;
    Ipv4Raw previous = 0;
    for (const QString& line : lines) {
        const QStringList f = splitPieces(line, QStringLiteral("|"), 10);
        // The address is held in network byte order. Compared raw on a little-endian machine, the
        // last octet would weigh most, hence the conversion in the check below.
        const Ipv4Raw destination = textToAddress(f.at(0));
        // Ascending by destination, first octet most significant.
        QVERIFY2(qFromBigEndian(destination) >= qFromBigEndian(previous), qPrintable(line));
        previous = destination;
        // The interface, field 3, is compared without stripping, so it must be exactly eight
        // digits with no padding. The metric goes through a number to lose its padding.
        actual << Fields{withoutSpaces(f.at(0)), withoutSpaces(f.at(1)),
                         withoutSpaces(f.at(2)), f.at(3),
                         withoutSpaces(f.at(4)), QString::number(f.at(7).trimmed().toInt())};
    }
    // Each octet is padded to three characters, so an address takes 4 * 3 + 3 = 15. The default
    // route has the lowest destination and therefore comes first.
    QCOMPARE(lines.first().left(15), QStringLiteral("  0.  0.  0.  0"));
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    QCOMPARE(actual, expected);
}

void TestNetconfNamespace::arpListMatchesIp() {
    QString error = buildLan();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // One entry for each type: without "nud" the entry is permanent and shows as Static, stale
    // shows as Dynamic, and failed as Invalid.
    error = runIpSteps({{"neigh", "add", "192.168.1.7", "lladdr", "02:00:00:00:00:07", "dev", "va"},
                        {"neigh", "add", "192.168.1.8", "lladdr", "0a:bc:de:f0:12:34", "dev", "va",
                         "nud", "stale"},
                        {"neigh", "add", "192.168.1.9", "dev", "va", "nud", "failed"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QHash<QString, int> indexes = interfaceIndexes();
    QStringList expected;
    for (const QJsonValue& entry : ipJson({"-4", "neigh", "show", "nud", "all"})) {
        const QString state = entry["state"].toArray().first().toString();
        const QString type = state == u"PERMANENT" || state == u"NOARP" ? QStringLiteral("Static")
                             : state == u"FAILED" || state == u"INCOMPLETE"
                                 ? QStringLiteral("Invalid")
                                 : QStringLiteral("Dynamic");
        // The failed entry never got a hardware address; the text is expected to show zeros for
        // it.
        const QString hardware = entry.toObject().contains("lladdr")
                                     ? entry["lladdr"].toString().toUpper().replace(u':', u'-')
                                     : QStringLiteral("00-00-00-00-00-00");
        expected << QStringList{hexIndex(indexes.value(entry["dev"].toString())), hardware,
                                entry["dst"].toString(), type}
                        .join(u'|');
    }
    // The three entries added here and the gateway's from buildLan(). Checking the count first
    // keeps two equally short lists from passing as a match.
    QCOMPARE(expected.size(), 4);

    QStringList lines;
    m_netconf->text().arpList(&lines);
    QStringList actual;
    for (const QString& line : lines) {
        const QStringList f = splitPieces(line, QStringLiteral("|"), 5);
        actual << QStringList{withoutSpaces(f.at(0)), withoutSpaces(f.at(1)),
                              withoutSpaces(f.at(2)), withoutSpaces(f.at(3))}
                      .join(u'|');
    }
    QCOMPARE(actual, expected); // both in the kernel's order
}

void TestNetconfNamespace::adapterListMatchesIp() {
    QString error = buildLan();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // A second address on va tests the joined address line; the new pair vc and vd has no IPv4
    // address and tests its absence.
    error = runIpSteps({{"addr", "add", "10.0.0.1/8", "dev", "va"},
                        {"link", "add", "vc", "type", "veth", "peer", "name", "vd"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QHash<QString, QString> hardware;
    QStringList linkOrder; // by interface index, without loopback
    for (const QJsonValue& link : ipJson({"link", "show"})) {
        hardware.insert(link["ifname"].toString(),
                        link["address"].toString().toUpper().replace(u':', u'-'));
        if (link["ifname"].toString() != u"lo")
            linkOrder << link["ifname"].toString();
    }

    QStringList lines;
    m_netconf->text().adapterList(&lines);
    // Blocks of name line, detail line, optional address line and "  ".
    QHash<QString, QStringList> blocks;
    QStringList order;
    // The index advances only in the body, one whole block per round. The name is the second field
    // of a block's first line, between its two bars.
    for (qsizetype i = 0; i < lines.size();) {
        const QString name = lines.at(i).section(u'|', 1, 1);
        QStringList block;
        while (i < lines.size() && lines.at(i) != u"  ")
            block << lines.at(i++);
        // Steps over the separator. If the last block had none, the index just passes the end and
        // the loop stops.
        ++i;
        blocks.insert(name, block);
        order << name;
    }
    // The pairs va and vb, vc and vd.
    QCOMPARE(order.size(), 4);
    QCOMPARE(order, linkOrder);

    // With -4, ip lists the links that have an IPv4 address, so each block looked up here needs
    // all three lines.
    for (const QJsonValue& link : ipJson({"-4", "addr", "show"})) {
        const QString name = link["ifname"].toString();
        if (name == u"lo")
            continue;
        const QStringList block = blocks.value(name);
        QCOMPARE(block.size(), 3);
        QCOMPARE(block.at(0), NetlinkIpTables::adapterNameOf(name) + u'|' + name + u'|');
        const QStringList detail = splitPieces(block.at(1), QStringLiteral("|"), 9);
        QCOMPARE(detail.at(0), hexIndex(link["ifindex"].toInt()).rightJustified(8, u'0'));
        QCOMPARE(detail.at(1).trimmed(), QStringLiteral("Ethernet"));
        QCOMPARE(detail.at(2).trimmed(), hardware.value(name));
        // The gateway is shown only on the adapter the default route leaves through, which is va;
        // vb has the field but empty.
        QCOMPARE(detail.at(4).trimmed(), name == u"va" ? QStringLiteral("192.168.1.1") : QString());
        QString addresses;
        const QJsonArray info = link["addr_info"].toArray();
        for (const QJsonValue& address : info)
            addresses += address["local"].toString() + u'/' +
                         maskText(address["prefixlen"].toInt()) + QStringLiteral(" | ");
        QCOMPARE(block.at(2),
                 QString::number(info.size()) + QStringLiteral(" IP Addresse(s): ") + addresses);
    }
    // Links without IPv4 addresses have no address line.
    QCOMPARE(blocks.value(QStringLiteral("vc")).size(), 2);
    // Adapter names are braced identifiers, not link names, so the comparison of the name line
    // above cannot pass by printing "va" twice.
    QVERIFY(NetlinkIpTables::adapterNameOf(QStringLiteral("va")).startsWith(u'{'));
}

QTEST_GUILESS_MAIN(TestNetconfNamespace)
#include "tst_netconf_namespace.moc"
