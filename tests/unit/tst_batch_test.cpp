// The batch test engine: delays written as 90 % of the round trip, failures and their count, the
// silent end without an ICMP socket, outcomes after a stop or a refill dropped, the exclusive
// feeder, the pool bounds and the progress text. Also built with ThreadSanitizer (tests/tsan).

#include "catalogue/batch_test.h"
#include "catalogue/line_tree_model.h"
#include "support/scripted_echo.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <chrono>

using namespace vantor;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Failure = IcmpEcho::Failure;
using test::ScriptedEcho;

namespace {

QList<LineRecord> linesTo(const QStringList& hosts) {
    QList<LineRecord> list;
    for (const QString& host : hosts) {
        LineRecord r;
        r.ip = host;
        r.name = u"line "_s + host;
        list << r;
    }
    return list;
}

BatchTestSettings quick() {
    BatchTestSettings s;
    s.pace = 10ms;
    s.resortInterval = 100ms;
    return s;
}

// Releases held echo calls whatever way a test ends, before the engine waits for them.
struct ReleaseOnExit {
    ScriptedEcho& echo;
    ~ReleaseOnExit() { echo.release(); }
};

} // namespace

class TestBatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shownDelay_data() {
        QTest::addColumn<int>("rttMicros");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0 ms") << 0 << "0";
        QTest::newRow("1 ms") << 1000 << "0";
        QTest::newRow("223 ms") << 223000 << "200";
        QTest::newRow("334 ms") << 334000 << "300";
        QTest::newRow("just under 2 ms") << 1999 << "1";
        QTest::newRow("sub-millisecond part counts") << 223900 << "201";
    }

    void shownDelay() {
        QFETCH(int, rttMicros);
        ScriptedEcho echo;
        echo.setScript("h", {Failure::None, std::chrono::microseconds(rttMicros), 0ms});
        LineTreeModel model;
        model.setRecords(linesTo({"h"}));
        BatchTest batch(model, echo, quick());
        batch.start();
        QFETCH(QString, shown);
        QTRY_COMPARE(model.record(0).delay, shown);
        batch.stop();
        QCOMPARE(model.record(0).losttimes, 0);
        const ScriptedEcho::Call call = echo.calls().front();
        QCOMPARE(call.dataBytes, 56);
        QCOMPARE(call.ttl, 64);
        QCOMPARE(call.wait, 4000ms);
    }

    void failuresAreCounted_data() {
        QTest::addColumn<int>("failure");
        QTest::newRow("no reply") << int(Failure::NoReply);
        QTest::newRow("name not resolved") << int(Failure::NotResolved);
        QTest::newRow("not sent") << int(Failure::SendFailed);
    }

    void failuresAreCounted() {
        QFETCH(int, failure);
        ScriptedEcho echo;
        echo.setScript("h", {Failure(failure), 0us, 0ms});
        LineTreeModel model;
        model.setRecords(linesTo({"h"}));
        BatchTest batch(model, echo, quick());
        batch.setFailureText(u"Unknown"_s);
        batch.start();
        QTRY_VERIFY(model.record(0).losttimes >= 3);
        QCOMPARE(model.record(0).delay, u"Unknown"_s);
        // A success replaces the text and keeps the count.
        echo.setScript("h", {Failure::None, 50000us, 0ms});
        QTRY_COMPARE(model.record(0).delay, u"45"_s);
        batch.stop();
        const qint32 lost = model.record(0).losttimes;
        QVERIFY(lost >= 3);
        QTest::qWait(50);
        QCOMPARE(model.record(0).losttimes, lost);
    }

    void withoutSocketTheLineKeepsItsDelay() {
        ScriptedEcho echo;
        echo.setScript("measured", {Failure::None, 20000us, 0ms});
        LineTreeModel model;
        model.setRecords(linesTo({"measured", "never"}));
        echo.setScript("never", {Failure::Unavailable, 0us, 0ms});
        BatchTest batch(model, echo, quick());
        batch.start();
        QTRY_COMPARE(model.record(0).delay, u"18"_s);
        echo.setScript("measured", {Failure::Unavailable, 0us, 0ms});
        const int calls = echo.callCount();
        QTRY_VERIFY(echo.callCount() >= calls + 6);
        batch.stop();
        QCOMPARE(model.record(0).delay, u"18"_s);
        QCOMPARE(model.record(1).delay, u"NA"_s);
        QCOMPARE(model.record(1).losttimes, 0);
    }

    void outcomeAfterStopIsDropped() {
        ScriptedEcho echo;
        ReleaseOnExit releaser{echo};
        echo.setScript("h", {Failure::None, 30000us, 0ms});
        LineTreeModel model;
        model.setRecords(linesTo({"h"}));
        BatchTest batch(model, echo, quick());
        QSignalSpy applied(&batch, &BatchTest::probeApplied);
        echo.hold();
        batch.start();
        QTRY_VERIFY(echo.waiting() >= 1);
        batch.stop();
        echo.release();
        QTRY_COMPARE(batch.progressText(), u"PNA/PNA"_s);
        QTest::qWait(100);
        QCOMPARE(model.record(0).delay, u"NA"_s);
        QCOMPARE(applied.size(), 0);
    }

    void outcomeForAnEarlierFillIsDropped() {
        ScriptedEcho echo;
        ReleaseOnExit releaser{echo};
        echo.setScript("h", {Failure::None, 30000us, 0ms});
        LineTreeModel model;
        model.setRecords(linesTo({"h"}));
        BatchTest batch(model, echo, quick());
        echo.hold();
        batch.start();
        QTRY_VERIFY(echo.waiting() >= 1);
        // The same line again, in a new fill; from now on its probes find no socket.
        echo.setScript("h", {Failure::Unavailable, 0us, 0ms});
        model.setRecords(linesTo({"h"}));
        echo.release();
        QTRY_VERIFY(echo.callCount() >= 5);
        batch.stop();
        QCOMPARE(model.record(0).delay, u"NA"_s);
    }

    void emptyTreeRunsIdle() {
        ScriptedEcho echo;
        LineTreeModel model;
        BatchTest batch(model, echo, quick());
        batch.start();
        QTRY_COMPARE(batch.progressText(), u"0/10"_s);
        QTest::qWait(100);
        batch.stop();
        QTRY_COMPARE(batch.progressText(), u"PNA/PNA"_s);
        QCOMPARE(echo.callCount(), 0);
    }

    // One feeder walks the tree in order, pass after pass; with a single worker the echo calls
    // follow that order exactly. A second feeder would start a pass of its own and break the
    // cycle a, b, c, a, ... within a few calls.
    void restartKeepsOneFeeder() {
        ScriptedEcho echo;
        // Distinct delays keep the tree sorted a, b, c between passes.
        echo.setScript("a", {Failure::None, 1000us, 0ms});
        echo.setScript("b", {Failure::None, 20000us, 0ms});
        echo.setScript("c", {Failure::None, 40000us, 0ms});
        LineTreeModel model;
        model.setRecords(linesTo({"a", "b", "c"}));
        BatchTestSettings settings = quick();
        settings.minThreads = settings.maxThreads = 1;
        BatchTest batch(model, echo, settings);
        batch.start();
        QTRY_VERIFY_WITH_TIMEOUT(model.record(2).delay == u"36"_s, 30000);
        // Started again at once, the running feeder carries on alone (unless it saw the stop
        // first and ended); a few restarts give a second feeder many chances to appear.
        for (int i = 0; i < 5; ++i) {
            batch.stop();
            batch.start();
        }
        const int before = echo.callCount();
        QTRY_VERIFY_WITH_TIMEOUT(echo.callCount() >= before + 16, 30000);
        batch.stop();
        // The first call may still be one of a stopped run, taken before the queue was dropped.
        const std::vector<ScriptedEcho::Call> calls = echo.calls();
        QString order;
        for (size_t i = size_t(before) + 1; i < calls.size(); ++i)
            order += calls[i].host;
        for (qsizetype i = 1; i < order.size(); ++i) {
            const QChar expected =
                order.at(i - 1) == u'c' ? u'a' : QChar(order.at(i - 1).unicode() + 1);
            QVERIFY2(order.at(i) == expected, qPrintable(order));
        }
    }

    void poolStaysWithinItsBounds() {
        ScriptedEcho echo;
        ReleaseOnExit releaser{echo};
        QStringList hosts;
        for (int i = 0; i < 60; ++i) {
            hosts << QString::number(i);
            echo.setScript(hosts.last(), {Failure::None, 1000us, 0ms});
        }
        LineTreeModel model;
        model.setRecords(linesTo(hosts));
        BatchTestSettings settings = quick();
        settings.pace = 2ms;
        BatchTest batch(model, echo, settings);
        echo.hold();
        batch.start();
        QTRY_VERIFY(batch.queuedTasks() >= 5);
        QTRY_COMPARE(echo.waiting(), 40);
        QCOMPARE(batch.poolThreads(), 40);
        batch.updateProgress();
        static const QRegularExpression shape(u"^(\\d+)/40$"_s);
        QVERIFY2(shape.match(batch.progressText()).hasMatch(), qPrintable(batch.progressText()));
        batch.stop();
        QCOMPARE(batch.queuedTasks(), 0); // the queue is dropped at the stop
        echo.release();
    }

    void resortsWhileRunning() {
        ScriptedEcho echo;
        echo.setScript("slow", {Failure::None, 300000us, 0ms});
        echo.setScript("fast", {Failure::None, 10000us, 0ms});
        echo.setScript("dead", {Failure::NoReply, 0us, 0ms});
        LineTreeModel model;
        model.setRecords(linesTo({"dead", "slow", "fast"}));
        model.sort(LineTreeModel::NameColumn, Qt::DescendingOrder);
        BatchTest batch(model, echo, quick());
        QCOMPARE(batch.resortTimer()->objectName(), u"Timer1"_s);
        batch.start();
        QCOMPARE(model.sortColumn(), int(LineTreeModel::DelayColumn));
        QCOMPARE(model.sortOrder(), Qt::AscendingOrder);
        QVERIFY(batch.resortTimer()->isActive());
        QTRY_COMPARE(model.record(0).ip, u"fast"_s);
        QTRY_COMPARE(model.record(2).ip, u"dead"_s);
        QCOMPARE(model.record(1).ip, u"slow"_s);
        batch.stop();
        QVERIFY(!batch.resortTimer()->isActive());
    }
};

QTEST_MAIN(TestBatchTest)
#include "tst_batch_test.moc"
