// Real ICMP echo against hosts in network namespaces that answer after chosen delays: the batch
// test writes 90 % of the round trip and the failure text for a host that never answers, the
// single speed test lists its seven lines, and the echo picks its socket kind as the system
// allows. Needs root and iproute2; skips otherwise.

#include "catalogue/batch_test.h"
#include "catalogue/line_tree_model.h"
#include "catalogue/single_speed_test.h"
#include "platform/linux/network/icmp_socket_echo.h"
#include "support/netns_lab.h"
#include "support/recording_echo.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace vantor;
using namespace Qt::StringLiterals;
using test::NetnsLab;
using test::RecordingEcho;
using namespace std::chrono_literals;

namespace {

// Generous: the machine may be busy with builds.
constexpr int deadlineMs = 30000;

// Why a host's row does not show what was measured, or empty when it does: every echo to the
// host came back after at least the delay it answers with, and the row shows 90 % of one of
// those round trips. Comparing with the measured round trips, not with a margin over the delay,
// keeps the check true however long the replies take on a loaded machine.
QString notMeasured(const LineRecord& row, const QList<IcmpEcho::Reply>& replies, int delayMs) {
    QStringList shown;
    for (const IcmpEcho::Reply& reply : replies) {
        if (!reply.ok)
            return u"an echo to %1 failed"_s.arg(row.ip);
        if (reply.rtt < std::chrono::milliseconds(delayMs))
            return u"an echo to %1 came back after %2 us"_s.arg(row.ip).arg(reply.rtt.count());
        shown << QString::number(reply.rtt.count() * 9 / 10000);
    }
    if (!shown.contains(row.delay))
        return u"%1 shows %2, measured %3"_s.arg(row.ip, row.delay, shown.join(u' '));
    return {};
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
        IcmpSocketEcho real;
        RecordingEcho echo(real);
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
        QTRY_VERIFY_WITH_TIMEOUT(delayOf(m_silent).losttimes >= 1, deadlineMs);
        for (const QString& host : {m_answering.at(0), m_answering.at(1), u"localhost"_s})
            QTRY_VERIFY_WITH_TIMEOUT(delayOf(host).delay != u"NA"_s, deadlineMs);
        // Sorted by delay at the next re-sort, the failure last. A name is resolved first; the
        // loopback answers at once.
        QTRY_COMPARE_WITH_TIMEOUT(model.record(0).ip, u"localhost"_s, deadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(model.record(3).ip, m_silent, deadlineMs);
        batch.stop();
        QCOMPARE(delayOf(m_silent).delay, u"Unknown"_s);
        QCOMPARE(delayOf(u"localhost"_s).delay, u"0"_s);
        const LineRecord fast = delayOf(m_answering.at(0));
        const LineRecord slow = delayOf(m_answering.at(1));
        QString problem = notMeasured(fast, echo.replies(fast.ip), 20);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        problem = notMeasured(slow, echo.replies(slow.ip), 120);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(fast.losttimes, 0);
        QCOMPARE(slow.losttimes, 0);
    }

    void singleSpeedTestLines_data() {
        QTest::addColumn<bool>("answering");
        QTest::newRow("host answering after 20 ms") << true;
        QTest::newRow("host that never answers") << false;
    }

    void singleSpeedTestLines() {
        QFETCH(bool, answering);
        IcmpSocketEcho real;
        RecordingEcho echo(real);
        SingleSpeedTest test(echo);
        QSignalSpy listed(&test, &SingleSpeedTest::lineListed);
        const QString host = answering ? m_answering.at(0) : m_silent;
        QCOMPARE(test.run(host, [] { return u"HK1,spare"_s; }), 7);
        QCOMPARE(listed.size(), 7);
        const QList<IcmpEcho::Reply> replies = echo.replies(host);
        QCOMPARE(replies.size(), 7);
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const QString line = listed.at(i).at(0).toString();
            if (!answering) {
                QCOMPARE(line, u"Request timed out."_s);
                continue;
            }
            // Each line lists its own round trip, which took at least the host's 20 ms.
            QVERIFY2(replies.at(i).ok && replies.at(i).rtt >= 20ms, qPrintable(line));
            QCOMPARE(line, u"HK1:  time=%1 ms"_s.arg(replies.at(i).rtt.count() / 1000));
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
