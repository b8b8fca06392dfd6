// Address and hardware-address texts, the name tables, and the three table texts with their
// failure lines.

#include "netconf/address_text.h"
#include "netconf/ip_helper_text.h"
#include "netconf/name_tables.h"
#include "support/fake_ip_tables.h"

#include <QtTest>

using namespace vantor;
using vantor::test::FakeIpTables;

namespace {

// The address a.b.c.d as the tables hold it.
Ipv4Raw raw(int a, int b, int c, int d) {
    return Ipv4Raw(a) | Ipv4Raw(b) << 8 | Ipv4Raw(c) << 16 | Ipv4Raw(d) << 24;
}

// The name is the description in capitals and braces, eth0 giving {ETH0}, so a line that mixes up
// the two fields fails. Addresses, gateways and DNS servers are left empty for the test to fill.
AdapterRow adapter(const QString& name, std::uint32_t index) {
    AdapterRow row;
    row.adapterName = QStringLiteral("{%1}").arg(name.toUpper());
    row.description = name;
    row.hardwareAddress = QByteArray::fromHex("0200c0a80102");
    row.interfaceIndex = index;
    row.interfaceType = 6;
    return row;
}

} // namespace

// Several slots have the same name as the function they test. Inside the class the slot hides the
// function, so those calls need the vantor:: prefix; without it the name would mean the slot
// itself.
class TestNetconfText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressToText_data();
    void addressToText();
    void textToAddress_data();
    void textToAddress();
    void dottedQuad_data();
    void dottedQuad();
    void hardwareAddress_data();
    void hardwareAddress();
    void nameTables_data();
    void nameTables();
    void routeLine();
    void arpLine();
    void adapterLines();
    void emptyTables();
    void failingTables();
    void tablesNotReachable();
    void noListGiven();
};

void TestNetconfText::addressToText_data() {
    QTest::addColumn<Ipv4Raw>("address");
    QTest::addColumn<QString>("text");
    // Octets are padded on the left with blanks to three characters, not with zeros.
    QTest::newRow("10.0.0.1") << raw(10, 0, 0, 1) << " 10.  0.  0.  1";
    QTest::newRow("zero") << raw(0, 0, 0, 0) << "  0.  0.  0.  0";
    QTest::newRow("all ones") << raw(255, 255, 255, 255) << "255.255.255.255";
    QTest::newRow("192.168.1.1") << raw(192, 168, 1, 1) << "192.168.  1.  1";
}

void TestNetconfText::addressToText() {
    QFETCH(Ipv4Raw, address);
    QFETCH(QString, text);
    QCOMPARE(vantor::addressToText(address), text);
    // Four octets of three characters and three dots make 15 whatever the address is, which keeps
    // the columns of the table lines aligned.
    QCOMPARE(vantor::addressToText(address).size(), 15);
    // The padded form has to be readable again, so blanks in front of a number are allowed when
    // parsing.
    QCOMPARE(vantor::textToAddress(text), address); // and back
}

void TestNetconfText::textToAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Ipv4Raw>("address");
    QTest::newRow("plain") << "10.0.0.1" << raw(10, 0, 0, 1);
    QTest::newRow("padded") << " 10.  0.  0.  1" << raw(10, 0, 0, 1);
    // A piece that is not a number clears what came before it.
    QTest::newRow("second piece not a number") << "1.x.3.4" << raw(0, 0, 3, 4);
    // The pieces after a bad one still land in their own bytes: "a" clears nothing that matters,
    // then 2, 3 and 4 fill the second to fourth octet. In the row above, the 1 is lost because x
    // comes after it.
    QTest::newRow("first piece not a number") << "a.2.3.4" << raw(0, 2, 3, 4);
    // A bad last piece clears the three octets read before it and nothing follows, so the whole
    // address is zero. A missing fourth piece has the same effect.
    QTest::newRow("last piece not a number") << "1.2.3.z" << raw(0, 0, 0, 0);
    QTest::newRow("missing fourth piece") << "1.2.3" << raw(0, 0, 0, 0);
    // 256 is 0x100 and leaves 0, 257 is 0x101 and leaves 1. Large numbers are cut and not treated
    // as bad pieces, so they do not clear anything.
    QTest::newRow("only the low 8 bits") << "256.1.1.257" << raw(0, 1, 1, 1);
    QTest::newRow("empty") << "" << raw(0, 0, 0, 0);
    // Blanks are accepted before a number but not after it: "4 " counts as not a number, and as
    // the last piece it clears everything.
    QTest::newRow("trailing space") << "1.2.3.4 " << raw(0, 0, 0, 0);
}

void TestNetconfText::textToAddress() {
    QFETCH(QString, text);
    QFETCH(Ipv4Raw, address);
    // There is no sign of failure in the result: a bad text may give zero, the same as 0.0.0.0.
    // Code that has to tell them apart needs isDottedQuad.
    QCOMPARE(vantor::textToAddress(text), address);
}

// The strict counterpart of textToAddress: a padded text and an octet of 256, which the parser
// takes, are both refused here, and so is a text with a piece missing.
void TestNetconfText::dottedQuad_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dotted");
    QTest::newRow("address") << "203.0.113.7" << true;
    QTest::newRow("mask") << "255.255.255.255" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("three pieces") << "10.0.0" << false;
    QTest::newRow("octet too large") << "10.0.0.256" << false;
    QTest::newRow("padded") << " 10.0.0.1" << false;
    QTest::newRow("host name") << "example.org" << false;
}

void TestNetconfText::dottedQuad() {
    QFETCH(QString, text);
    QFETCH(bool, dotted);
    QCOMPARE(isDottedQuad(text), dotted);
}

void TestNetconfText::hardwareAddress_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // No bytes at all give six zero pairs instead of an empty text, so the column keeps the usual
    // width for adapters without a hardware address.
    QTest::newRow("length 0") << QByteArray() << "00-00-00-00-00-00";
    QTest::newRow("length 6") << QByteArray::fromHex("0a1b2c3d4e5f") << "0A-1B-2C-3D-4E-5F";
    // Apart from the empty case nothing is filled up: one byte gives one pair, without a dash.
    QTest::newRow("length 1") << QByteArray::fromHex("ff") << "FF";
    // The text stops after eight bytes, so 88 and 99 are left out without any mark.
    QTest::newRow("length 10 shows 8")
        << QByteArray::fromHex("00112233445566778899") << "00-11-22-33-44-55-66-77";
}

void TestNetconfText::hardwareAddress() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(hardwareAddressText(bytes), text);
}

void TestNetconfText::nameTables_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // The rows probe the edges of each table. A number outside it gives an empty name and not an
    // error, so the line functions can print it as a blank field. The name functions are already
    // called here, and the slot only compares.
    QTest::newRow("arp 0") << arpTypeName(0) << "";
    QTest::newRow("arp 1") << arpTypeName(1) << "Other";
    QTest::newRow("arp 4") << arpTypeName(4) << "Static";
    QTest::newRow("arp 5") << arpTypeName(5) << "";
    QTest::newRow("route type 3") << routeTypeName(3) << "local";
    QTest::newRow("route type 4") << routeTypeName(4) << "remote";
    QTest::newRow("route type 5") << routeTypeName(5) << "";
    QTest::newRow("protocol 1") << routeProtocolName(1) << "OTHER";
    QTest::newRow("protocol 18") << routeProtocolName(18) << "NOT_DOD";
    QTest::newRow("protocol 19") << routeProtocolName(19) << "";
    QTest::newRow("if 1") << interfaceTypeName(1) << "Other";
    QTest::newRow("if 6") << interfaceTypeName(6) << "Ethernet";
    QTest::newRow("if 23") << interfaceTypeName(23) << "PPP";
    QTest::newRow("if 24") << interfaceTypeName(24) << "Loopback";
    QTest::newRow("if 71") << interfaceTypeName(71) << "IEEE80211";
    QTest::newRow("if 131") << interfaceTypeName(131) << "Tunnel";
    QTest::newRow("if 144") << interfaceTypeName(144) << "IEEE1394";
    QTest::newRow("if 0") << interfaceTypeName(0) << "";
    QTest::newRow("if 146") << interfaceTypeName(146) << "";
}

void TestNetconfText::nameTables() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(name, expected);
    // The rows above check a few names; this loop makes sure there is no gap between 1 and 145. On
    // failure the message is the number that has no name.
    for (std::uint32_t type = 1; type <= 145; ++type)
        QVERIFY2(!interfaceTypeName(type).isEmpty(), qPrintable(QString::number(type)));
}

void TestNetconfText::routeLine() {
    RouteRow row;
    row.destination = raw(0, 0, 0, 0);
    row.mask = raw(0, 0, 0, 0);
    row.nextHop = raw(192, 168, 1, 1);
    row.interfaceIndex = 0x1a;
    row.type = 4;
    row.protocol = 3;
    row.nextHopAs = 7;
    row.metric1 = 5;
    // The interface index is printed as eight hex digits with leading zeros, 0x1a giving 0000001A.
    // Type and protocol are names aligned to the right in 7 and 11 characters, and the 7 of
    // nextHopAs gets five digits.
    QCOMPARE(IpHelperText::routeLine(row),
             QStringLiteral("  0.  0.  0.  0|  0.  0.  0.  0|192.168.  1.  1|0000001A| remote|"
                            "   00007|    NETMGMT|        05"));
    // Out-of-range types and protocols keep their fields, empty.
    row.type = 9;
    row.protocol = 40;
    // The metric has at least two digits after eight blanks, 5 giving 05. A longer number is not
    // cut: 1024 makes the last field, and with it the line, two characters longer.
    row.metric1 = 1024;
    QCOMPARE(IpHelperText::routeLine(row),
             QStringLiteral("  0.  0.  0.  0|  0.  0.  0.  0|192.168.  1.  1|0000001A|       |"
                            "   00007|           |        1024"));
}

void TestNetconfText::arpLine() {
    ArpRow row;
    row.interfaceIndex = 0x2b;
    row.hardwareAddress = QByteArray::fromHex("020000000001");
    row.address = raw(192, 168, 1, 1);
    row.type = 4;
    // The index is hexadecimal as in the route line, but filled with blanks instead of zeros: 0x2b
    // becomes 2B after six blanks.
    QCOMPARE(IpHelperText::arpLine(row),
             QStringLiteral("      2B | 02-00-00-00-00-01 |  192.168.  1.  1|     Static"));
}

void TestNetconfText::adapterLines() {
    FakeIpTables tables;
    AdapterRow withGateway = adapter(QStringLiteral("eth0"), 2);
    withGateway.dhcpEnabled = true;
    withGateway.gateways << QStringLiteral("192.168.1.1");
    withGateway.dnsServers << QStringLiteral("192.168.1.53") << QStringLiteral("9.9.9.9");
    withGateway.addresses << AdapterAddress{QStringLiteral("192.168.1.2"),
                                            QStringLiteral("255.255.255.0")}
                          << AdapterAddress{QStringLiteral("10.0.0.1"),
                                            QStringLiteral("255.0.0.0")};
    AdapterRow bare = adapter(QStringLiteral("eth1"), 3);
    tables.adapterTable.rows << withGateway << bare;

    IpHelperText text(tables);
    QStringList lines;
    text.adapterList(&lines);
    const QString spaces16(16, u' ');
    // Four lines for the adapter with addresses (name, details, addresses, separator) and three
    // for the one without, which has no address line.
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.at(0), QStringLiteral("{ETH0}|eth0|"));
    QCOMPARE(lines.at(1),
             QStringLiteral("00000002|Ethernet|02-00-C0-A8-01-02| 1|     192.168.1.1|") + spaces16 +
                 u'|' + spaces16 + u'|' +
                 QStringLiteral("    192.168.1.53|IF_OPER_STATUS_NONE           "));
    // The number in front is the count of address entries, and the separator also follows the last
    // one, so the line ends in a blank.
    QCOMPARE(lines.at(2), QStringLiteral("2 IP Addresse(s): 192.168.1.2/255.255.255.0 | "
                                         "10.0.0.1/255.0.0.0 | "));
    QCOMPARE(lines.at(3), QStringLiteral("  "));
    // Without a gateway the field is 16 spaces; without addresses line 4 follows line 2.
    QCOMPARE(lines.at(4), QStringLiteral("{ETH1}|eth1|"));
    QCOMPARE(lines.at(5), QStringLiteral("00000003|Ethernet|02-00-C0-A8-01-02| 0|") + spaces16 +
                              u'|' + spaces16 + u'|' + spaces16 + u'|' + spaces16 +
                              QStringLiteral("|IF_OPER_STATUS_NONE           "));
    QCOMPARE(lines.at(6), QStringLiteral("  "));
}

void TestNetconfText::emptyTables() {
    FakeIpTables tables;
    IpHelperText text(tables);
    // The old entry shows that the list is cleared before it is filled. The same list is then
    // passed on, so each call also has to remove the line of the call before.
    QStringList lines{QStringLiteral("left over")};
    text.adapterList(&lines);
    QCOMPARE(lines, QStringList{QStringLiteral("no entries.")});
    text.arpList(&lines);
    QCOMPARE(lines, QStringList{QStringLiteral(" ARP-cache empty.")});
    text.routeList(&lines);
    QCOMPARE(lines, QStringList{QStringLiteral("no entries.")});
}

void TestNetconfText::failingTables() {
    FakeIpTables tables;
    // Three different codes, so the message in the list shows which table it came from.
    tables.adapterTable.error = 31;
    tables.arpTable.error = 32;
    tables.routeTable.error = 33;
    IpHelperText text(tables);
    QStringList lines;
    text.adapterList(&lines);
    QCOMPARE(lines, QStringList{QStringLiteral("system message 31")});
    text.arpList(&lines);
    QCOMPARE(lines, QStringList{QStringLiteral("system message 32")});
    // A route table that cannot be read leaves the list empty: there is no first line.
    text.routeList(&lines);
    // The ARP message from the call before has to be gone too, so the list is cleared even when
    // reading the route table fails.
    QVERIFY(lines.isEmpty());
}

void TestNetconfText::tablesNotReachable() {
    FakeIpTables tables;
    tables.loadable = false;
    // The ARP and route tables get a row each, so an empty list below cannot come from an empty
    // table, which would have given its own line of text.
    tables.arpTable.rows << ArpRow{};
    tables.routeTable.rows << RouteRow{};
    IpHelperText text(tables);
    QStringList lines;
    text.adapterList(&lines);
    // Only the adapter list reports that the tables cannot be reached; the other two leave the
    // list empty without a message.
    QCOMPARE(lines, QStringList{QStringLiteral("system message 50")});
    text.arpList(&lines);
    QVERIFY(lines.isEmpty());
    text.routeList(&lines);
    QVERIFY(lines.isEmpty());
}

void TestNetconfText::noListGiven() {
    FakeIpTables tables;
    IpHelperText text(tables);
    // A null list is allowed and ignored. There is nothing to compare: the test passes when the
    // three calls return.
    text.adapterList(nullptr);
    text.arpList(nullptr);
    text.routeList(nullptr);
}

// The tables are fakes and no widget is used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestNetconfText)
#include "tst_netconf_text.moc"
