// The pumped wait keeps the event loop running and ends early when the application quits.
#include "support/pumped_wait.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

using namespace vantor;

class PumpedWaitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void timersRunDuringTheWait() {
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(pumpedWait(200));
        QVERIFY(clock.elapsed() >= 200);
        // About 20 ticks are due. A wait that blocked the thread and let events through only at
        // its end would see one (missed ticks are not caught up); two prove the loop ran during
        // the wait without counting on how much of it this process got on a loaded machine.
        QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));
    }

    void nestedWaitsBothFinish() {
        bool innerDone = false;
        QTimer::singleShot(10, [&] { innerDone = pumpedWait(50); });
        QVERIFY(pumpedWait(150));
        QVERIFY(innerDone);
    }

    void zeroAndNegativeReturnAtOnce() {
        QVERIFY(pumpedWait(0));
        QVERIFY(pumpedWait(-5));
    }

    void quitEndsTheWaitEarly() {
        QTimer::singleShot(20, [] { QCoreApplication::exit(0); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!pumpedWait(60000));
        QVERIFY2(clock.elapsed() < 30000, "the wait did not end when the application quit");
    }
};

QTEST_GUILESS_MAIN(PumpedWaitTest)
#include "tst_pumped_wait.moc"
