// The speed-test window's series: seven requests, the list lines by round trip, the early end on
// an echo error, and an event loop that keeps running while each request waits.

#include "catalogue/single_speed_test.h"
#include "support/scripted_echo.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <thread>

using namespace vantor;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Failure = IcmpEcho::Failure;
using test::ScriptedEcho;

class TestSingleSpeedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replyLine_data() {
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("rttMicros");
        QTest::addColumn<QString>("line");
        const int none = int(Failure::None);
        QTest::newRow("0 ms") << none << 0 << "HK1:  time<1 ms";
        QTest::newRow("under 1 ms") << none << 999 << "HK1:  time<1 ms";
        QTest::newRow("1 ms") << none << 1000 << "HK1:  time=1 ms";
        QTest::newRow("999 ms") << none << 999999 << "HK1:  time=999 ms";
        QTest::newRow("1000 ms") << none << 1000000 << "Request timed out.";
        QTest::newRow("no reply") << int(Failure::NoReply) << 1000000 << "Request timed out.";
    }

    void replyLine() {
        QFETCH(int, failure);
        QFETCH(int, rttMicros);
        IcmpEcho::Reply reply;
        reply.failure = Failure(failure);
        reply.ok = reply.failure == Failure::None;
        reply.rtt = std::chrono::microseconds(rttMicros);
        QTEST(SingleSpeedTest::replyLine(u"HK1"_s, reply), "line");
    }

    void listedName() {
        QCOMPARE(SingleSpeedTest::listedName(u"HK1,backup"_s), u"HK1"_s);
        QCOMPARE(SingleSpeedTest::listedName(u"HK1"_s), u"HK1"_s);
        QCOMPARE(SingleSpeedTest::listedName(u",x"_s), QString());
    }

    void series_data() {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("currentLine");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("missingNames");
        QTest::newRow("seven replies")
            << int(Failure::None) << "HK1,b" << QStringList(7, u"HK1:  time=12 ms"_s) << 0;
        QTest::newRow("seven time-outs")
            << int(Failure::NoReply) << "HK1" << QStringList(7, u"Request timed out."_s) << 0;
        QTest::newRow("empty current line")
            << int(Failure::None) << "" << QStringList(7, u":  time=12 ms"_s) << 7;
        QTest::newRow("name not resolved ends the series")
            << int(Failure::NotResolved) << "HK1" << QStringList() << 0;
        QTest::newRow("no socket ends the series")
            << int(Failure::Unavailable) << "HK1" << QStringList() << 0;
    }

    void series() {
        QFETCH(int, failure);
        QFETCH(QString, currentLine);
        ScriptedEcho echo;
        echo.setScript(u"10.1.1.1"_s, {Failure(failure), 12000us, 30ms});
        SingleSpeedTest test(echo);
        QSignalSpy listed(&test, &SingleSpeedTest::lineListed);
        QSignalSpy missing(&test, &SingleSpeedTest::lineNameMissing);
        QSignalSpy finished(&test, &SingleSpeedTest::finished);
        // The first request is held at the echo until the heartbeat has ticked a few times
        // while it waits and a second series has been tried: only a live event loop gets there.
        // Should the loop be blocked, a watchdog lets the request go after 30 s and the checks
        // below fail.
        echo.hold();
        int ticksWhileHeld = 0;
        int refused = 0;
        QTimer heartbeat;
        heartbeat.setInterval(2);
        connect(&heartbeat, &QTimer::timeout, [&] {
            if (echo.waiting() > 0 && ++ticksWhileHeld >= 3 && refused != 0)
                echo.release();
        });
        heartbeat.start();
        std::atomic<bool> finishedRun{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 3000 && !finishedRun; ++i)
                std::this_thread::sleep_for(10ms);
            echo.release();
        });
        QTimer::singleShot(5, [&] { refused = test.run(u"x"_s, {}); });

        const int count = test.run(u"10.1.1.1"_s, [&] { return currentLine; });
        finishedRun = true;
        watchdog.join();

        QFETCH(QStringList, lines);
        QStringList shown;
        for (const QList<QVariant>& args : listed)
            shown << args.at(0).toString();
        QCOMPARE(shown, lines);
        QCOMPARE(count, lines.size());
        QTEST(int(missing.size()), "missingNames");
        QCOMPARE(finished.size(), 1);
        QVERIFY(!test.isRunning());
        QCOMPARE(refused, -1); // a second series while one runs is refused
        const std::vector<ScriptedEcho::Call> calls = echo.calls();
        QCOMPARE(int(calls.size()), lines.isEmpty() ? 1 : 7);
        QCOMPARE(calls.front().dataBytes, 32);
        QCOMPARE(calls.front().wait, 1000ms);
        // Timers kept running while the first request waited.
        QVERIFY2(ticksWhileHeld >= 3, qPrintable(QString::number(ticksWhileHeld)));
    }
};

QTEST_MAIN(TestSingleSpeedTest)
#include "tst_single_speed_test.moc"
