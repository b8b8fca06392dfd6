// The network check reply cut into its fields: the five-way split with fields moving forward
// past empty pieces, the second cut of fields 1 and 2, the brackets around the download
// address, and the node taken only in the form host or host:port.
#include "service/network_check_reply.h"
#include "service/node_address.h"

#include <QtTest>

using namespace vantor;

// Two pairs of slots: fields cuts whole replies, and nodeForm checks the rule for the node twice,
// by calling isNodeAddress directly and then through the parser. The second check makes sure the
// parser really applies the rule and that a refused node does not disturb the fields around it.
class NetworkCheckReplyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fields_data() {
        // Five fields give seven texts because the first two are cut once more at the dash. The
        // order of the expected list has to match the list built in fields().
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("expected"); // public, bypass, version, mode, node,
                                                   // download, flag
        QTest::newRow("all five")
            << "10.0.0.9-1.2.3.4|6.1-3|node.example:8006|"
               "http://d.example/setup.exe|2"
            << QStringList{"10.0.0.9", "1.2.3.4",           "6.1",
                           "3",        "node.example:8006", "http://d.example/setup.exe",
                           "2"};
        QTest::newRow("download in brackets")
            << "a-b|6.0-1|n|(http://d.example/x?y=1)|1"
            << QStringList{"a", "b", "6.0", "1", "n", "http://d.example/x?y=1", "1"};
        QTest::newRow("text after the closing bracket is dropped")
            << "a-b|6.0-1|n|(http://d.example/x)tail|1"
            << QStringList{"a", "b", "6.0", "1", "n", "http://d.example/x", "1"};
        // The bracket only helps when nothing stands before it: the cut at "(" yields "see" as its
        // first piece, and that is taken as the address.
        QTest::newRow("text before the opening bracket wins")
            << "a-b|6.0-1|n|see(http://d.example/x)|1"
            << QStringList{"a", "b", "6.0", "1", "n", "see", "1"};
        // An empty piece before a separator is dropped, so the later fields move forward.
        QTest::newRow("empty field moves the rest forward")
            << "a-b||6.0-1|n|http://d|2" << QStringList{"a", "b", "6.0", "1", "n", "http://d", "2"};
        // Only an empty piece in front of a separator is dropped. Here the flag comes after the
        // last separator, so it stays empty and the other fields keep their places.
        QTest::newRow("empty last field counts")
            << "a-b|6.0-1|n|http://d|" << QStringList{"a", "b", "6.0", "1", "n", "http://d", ""};
        QTest::newRow("pieces beyond five are dropped")
            << "a-b|6.0-1|n|http://d|2|extra"
            << QStringList{"a", "b", "6.0", "1", "n", "http://d", "2"};
        // Without a dash the whole text is the public address, and the six other fields stay
        // empty.
        QTest::newRow("no separator: field 1 alone")
            << "10.0.0.9" << QStringList{"10.0.0.9", "", "", "", "", "", ""};
        // The rule for empty pieces also holds in the second cut: the 3 is the first piece with
        // text, so it becomes the version and the mode stays empty.
        QTest::newRow("empty version before the dash moves the mode forward")
            << "a-b|-3|n|d|2" << QStringList{"a", "b", "3", "", "n", "d", "2"};
        QTest::newRow("empty reply") << "" << QStringList{"", "", "", "", "", "", ""};
    }

    void fields() {
        QFETCH(QString, reply);
        QFETCH(QStringList, expected);
        const NetworkCheckReply r = parseNetworkCheckReply(reply);
        // The extra parentheses are needed because the preprocessor does not see braces as a
        // group: the commas in the list would otherwise split it into further macro arguments.
        QCOMPARE((QStringList{r.publicAddress, r.bypassAddress, r.version, r.updateMode, r.node,
                              r.downloadAddress, r.rotationFlag}),
                 expected);
    }

    void nodeForm_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("dns name") << "node.example" << true;
        QTest::newRow("dns name and port") << "node-1.example.com:8006" << true;
        QTest::newRow("single label") << "localhost" << true;
        QTest::newRow("upper case and digits") << "N1.Example2.NET:80" << true;
        QTest::newRow("dotted ipv4") << "203.0.113.7" << true;
        QTest::newRow("dotted ipv4 and port") << "127.0.2.3:8006" << true;
        // The two ends of the port range; 0 and 65536 among the refused rows lie just outside it.
        QTest::newRow("lowest port") << "h.example:1" << true;
        QTest::newRow("highest port") << "h.example:65535" << true;
        // 63 characters is the longest label DNS allows, and the row with 64 below is refused.
        QTest::newRow("63-character label") << QString(63, u'a') + ".example" << true;

        QTest::newRow("empty") << "" << false;
        QTest::newRow("path") << "evil.example/x" << false;
        QTest::newRow("path after port") << "evil.example:8006/" << false;
        QTest::newRow("user info") << "demo@evil.example" << false;
        // The start looks like a valid host and port, but in a URL the host is what follows the @.
        // The whole text has to fit the form, not just its beginning.
        QTest::newRow("user info with port") << "node.example:8006@evil.example" << false;
        QTest::newRow("query") << "evil.example?x=" << false;
        QTest::newRow("fragment") << "evil.example#" << false;
        QTest::newRow("backslash") << "evil.example\\x" << false;
        QTest::newRow("space") << "node .example" << false;
        QTest::newRow("leading space") << " node.example" << false;
        QTest::newRow("tab") << "node.example\t" << false;
        QTest::newRow("line break") << "node.example\r\n" << false;
        // A QString can hold a NUL in the middle or at the end, so the check has to cover the full
        // length and not stop at the first zero.
        QTest::newRow("nul") << QStringLiteral("node.example") + QChar(0) << false;
        QTest::newRow("delete") << "node.example\x7f" << false;
        QTest::newRow("non-ascii") << QStringLiteral("节点.example") << false;
        QTest::newRow("scheme") << "http://node.example" << false;
        QTest::newRow("port zero") << "h.example:0" << false;
        QTest::newRow("port too high") << "h.example:65536" << false;
        // A port is plain digits without a leading zero or sign, although a number conversion
        // would read 08006 as 8006 and +80 as 80.
        QTest::newRow("port with leading zero") << "h.example:08006" << false;
        QTest::newRow("port with sign") << "h.example:+80" << false;
        QTest::newRow("empty port") << "h.example:" << false;
        QTest::newRow("port alone") << ":8006" << false;
        QTest::newRow("two ports") << "h.example:80:81" << false;
        QTest::newRow("empty label") << "node..example" << false;
        // DNS itself allows the final dot of a full name, but the form here does not: it would
        // leave an empty last label.
        QTest::newRow("trailing dot") << "node.example." << false;
        QTest::newRow("label starting with a hyphen") << "-node.example" << false;
        QTest::newRow("label ending with a hyphen") << "node-.example" << false;
        QTest::newRow("64-character label") << QString(64, u'a') + ".example" << false;
        QTest::newRow("underscore") << "no_de.example" << false;
        // The labels 203, 0, 113 and 256 would be fine as a host name, so a text of numbers must
        // not be accepted as a name once it has failed as an IPv4 address.
        QTest::newRow("ipv4 part above 255") << "203.0.113.256" << false;
        QTest::newRow("ipv4 part with leading zero") << "203.0.113.07" << false;
        QTest::newRow("short ipv4 form") << "127.1" << false;
        QTest::newRow("ipv4 as one number") << "2130706433" << false;
        QTest::newRow("five numbers") << "1.2.3.4.5" << false;
        QTest::newRow("hex ipv4") << "0x7f.0.0.1" << false;
        QTest::newRow("ipv6") << "[::1]:8006" << false;
    }

    void nodeForm() {
        QFETCH(QString, node);
        QFETCH(bool, accepted);
        // The rule by itself comes first, so a failure here points to isNodeAddress and one
        // further down to the parser.
        QCOMPARE(isNodeAddress(node), accepted);
        if (node.isEmpty())
            return; // an empty field is dropped and moves the later ones forward (see fields)
        // A node in any other form is no node; the other fields stay as they are.
        const NetworkCheckReply r =
            parseNetworkCheckReply("10.0.0.9-1.2.3.4|6.1-1|" + node + "|d|2");
        // None of the rows contains the separator, so the node stays the third field whatever else
        // is in it. A refused one gives an empty text, while the fields behind it keep their
        // places, unlike after an empty piece.
        QCOMPARE(r.node, accepted ? node : QString());
        QCOMPARE((QStringList{r.publicAddress, r.version, r.downloadAddress, r.rotationFlag}),
                 (QStringList{"10.0.0.9", "6.1", "d", "2"}));
    }
};

// Both functions under test work on text alone, so a run without GUI is enough.
QTEST_GUILESS_MAIN(NetworkCheckReplyTest)
#include "tst_network_check_reply.moc"
