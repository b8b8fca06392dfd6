// Real ICMP echo against hosts in network namespaces that answer after chosen delays: the batch
// test writes 90 % of the round trip and the failure text for a host that never answers, the
// single speed test lists its seven lines, and the echo picks its socket kind as the system
// allows. Needs root and iproute2; skips otherwise.

#include "catalogue/batch_test.h"
#include "catalogue/line_tree_model.h"
#include "catalogue/single_speed_test.h"
#include "platform/linux/icmp_socket_echo.h"
#include "support/netns_lab.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace vantor;
using namespace Qt::StringLiterals;
using test::NetnsLab;

namespace {

// The shown delay of a host answering after `delayMs`: 90 % of a round trip a little longer
// than the delay. The upper margin absorbs scheduling on a loaded machine.
bool plausibleDelay(const QString& shown, int delayMs) {
    bool ok = false;
    const int value = shown.toInt(&ok);
    return ok && value >= delayMs * 9 / 10 && value <= (delayMs + 30) * 9 / 10;
}

} // namespace

class TestIcmpNamespaces : public QObject {
    Q_OBJECT

    std::unique_ptr<NetnsLab> m_lab;
    QStringList m_answering; // 20 ms and 120 ms
    QString m_silent;

private Q_SLOTS:
    void initTestCase() {
        const QString reason = NetnsLab::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(u"ICMP namespace tests skipped: "_s + reason));
        m_lab = std::make_unique<NetnsLab>(QStringLiteral(HELPER_PATH));
        m_answering = m_lab->addNamespace({20, 120});
        if (m_answering.isEmpty())
            QSKIP(qPrintable(u"ICMP namespace tests skipped: "_s + m_lab->error()));
        const QStringList silent = m_lab->addNamespace({NetnsLab::Silent});
        QVERIFY2(!silent.isEmpty(), qPrintable(m_lab->error()));
        m_silent = silent.front();
    }

    void cleanupTestCase() { m_lab.reset(); }

    void batchTestWritesDelays() {
        IcmpSocketEcho echo;
        LineTreeModel model;
        QList<LineRecord> lines;
        for (const QString& host :
             {m_answering.at(0), m_answering.at(1), m_silent, QStringLiteral("localhost")}) {
            LineRecord line;
            line.ip = host;
            line.name = host;
            lines << line;
        }
        model.setRecords(lines);
        BatchTest batch(model, echo);
        batch.setFailureText(u"Unknown"_s);
        batch.start();
        auto delayOf = [&](const QString& host) {
            for (int row = 0; row < model.rowCount(); ++row)
                if (model.record(row).ip == host)
                    return model.record(row);
            return LineRecord();
        };
        // The silent host fails after the 4000 ms wait.
        QTRY_VERIFY_WITH_TIMEOUT(delayOf(m_silent).losttimes >= 1, 15000);
        QTRY_VERIFY(delayOf(u"localhost"_s).delay != u"NA"_s);
        batch.stop();
        QCOMPARE(delayOf(m_silent).delay, u"Unknown"_s);
        const LineRecord fast = delayOf(m_answering.at(0));
        const LineRecord slow = delayOf(m_answering.at(1));
        QVERIFY2(plausibleDelay(fast.delay, 20), qPrintable(fast.delay));
        QVERIFY2(plausibleDelay(slow.delay, 120), qPrintable(slow.delay));
        QCOMPARE(fast.losttimes, 0);
        QCOMPARE(slow.losttimes, 0);
        // A name is resolved first; the loopback answers at once.
        QCOMPARE(delayOf(u"localhost"_s).delay, u"0"_s);
        // Sorted by delay, the failure last.
        QCOMPARE(model.record(0).ip, u"localhost"_s);
        QCOMPARE(model.record(3).ip, m_silent);
    }

    void singleSpeedTestLines_data() {
        QTest::addColumn<bool>("answering");
        QTest::newRow("host answering after 20 ms") << true;
        QTest::newRow("host that never answers") << false;
    }

    void singleSpeedTestLines() {
        QFETCH(bool, answering);
        IcmpSocketEcho echo;
        SingleSpeedTest test(echo);
        QSignalSpy listed(&test, &SingleSpeedTest::lineListed);
        const QString host = answering ? m_answering.at(0) : m_silent;
        QCOMPARE(test.run(host, [] { return u"HK1,spare"_s; }), 7);
        QCOMPARE(listed.size(), 7);
        static const QRegularExpression replied(u"^HK1:  time=(\\d+) ms$"_s);
        for (const QList<QVariant>& args : listed) {
            const QString line = args.at(0).toString();
            if (!answering) {
                QCOMPARE(line, u"Request timed out."_s);
                continue;
            }
            const QRegularExpressionMatch match = replied.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            QVERIFY2(match.captured(1).toInt() >= 20 && match.captured(1).toInt() <= 50,
                     qPrintable(line));
        }
    }

    void socketKinds_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("datagram socket where the group range allows it")
            << QStringList{"datagram", "--ping-group", "0 2147483647"} << "ok";
        QTest::newRow("datagram socket refused by the group range")
            << QStringList{"datagram", "--ping-group", "1 0"} << "failed unavailable";
        QTest::newRow("raw socket as root") << QStringList{"raw", "--ping-group", "1 0"} << "ok";
        QTest::newRow("automatic: raw after the refused datagram socket")
            << QStringList{"auto", "--ping-group", "1 0"} << "ok";
        QTest::newRow("automatic without root and group range: silent end")
            << QStringList{"auto", "--ping-group", "1 0", "--nobody"} << "failed unavailable";
        QTest::newRow("automatic without root: datagram socket")
            << QStringList{"auto", "--ping-group", "0 2147483647", "--nobody"} << "ok";
    }

    void socketKinds() {
        QFETCH(QStringList, args);
        QFETCH(QString, outcome);
        // From inside the responder's namespace to this side of its veth, whose kernel answers.
        QStringList command{u"probe"_s, args.takeFirst(), m_lab->rootAddress(0)};
        int exitCode = -1;
        const QString output = m_lab->runHelper(0, command + args, &exitCode);
        QCOMPARE(exitCode, 0);
        QVERIFY2(output.startsWith(outcome), qPrintable(output));
    }
};

QTEST_MAIN(TestIcmpNamespaces)
#include "tst_icmp_namespaces.moc"
