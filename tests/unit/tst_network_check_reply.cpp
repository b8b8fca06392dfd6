// The network check reply cut into its fields: the five-way split with fields moving forward
// past empty pieces, the second cut of fields 1 and 2, and the brackets around the download
// address.
#include "service/network_check_reply.h"

#include <QtTest>

using namespace vantor;

class NetworkCheckReplyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fields_data() {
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
        QTest::newRow("text before the opening bracket wins")
            << "a-b|6.0-1|n|see(http://d.example/x)|1"
            << QStringList{"a", "b", "6.0", "1", "n", "see", "1"};
        // An empty piece before a separator is dropped, so the later fields move forward.
        QTest::newRow("empty field moves the rest forward")
            << "a-b||6.0-1|n|http://d|2" << QStringList{"a", "b", "6.0", "1", "n", "http://d", "2"};
        QTest::newRow("empty last field counts")
            << "a-b|6.0-1|n|http://d|" << QStringList{"a", "b", "6.0", "1", "n", "http://d", ""};
        QTest::newRow("pieces beyond five are dropped")
            << "a-b|6.0-1|n|http://d|2|extra"
            << QStringList{"a", "b", "6.0", "1", "n", "http://d", "2"};
        QTest::newRow("no separator: field 1 alone")
            << "10.0.0.9" << QStringList{"10.0.0.9", "", "", "", "", "", ""};
        QTest::newRow("empty version before the dash moves the mode forward")
            << "a-b|-3|n|d|2" << QStringList{"a", "b", "3", "", "n", "d", "2"};
        QTest::newRow("empty reply") << "" << QStringList{"", "", "", "", "", "", ""};
    }

    void fields() {
        QFETCH(QString, reply);
        QFETCH(QStringList, expected);
        const NetworkCheckReply r = parseNetworkCheckReply(reply);
        QCOMPARE((QStringList{r.publicAddress, r.bypassAddress, r.version, r.updateMode, r.node,
                              r.downloadAddress, r.rotationFlag}),
                 expected);
    }
};

QTEST_GUILESS_MAIN(NetworkCheckReplyTest)
#include "tst_network_check_reply.moc"
