#include "support/pumped_wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace vantor {

bool pumpedWait(int milliseconds) {
    auto* app = QCoreApplication::instance();
    if (!app || QCoreApplication::closingDown())
        return false;
    const QDeadlineTimer deadline(std::max(0, milliseconds));
    // QCoreApplication::exit() ends every running event loop of the thread, this one included;
    // aboutToQuit covers a quit that arrives while no main loop runs.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(app, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    while (!deadline.hasExpired()) {
        timer.start(std::max<qint64>(1, deadline.remainingTime()));
        if (loop.exec() != 0 || QCoreApplication::closingDown())
            return false;
        if (timer.isActive()) // the loop was ended by a quit, not by the timer
            return false;
    }
    return true;
}

} // namespace vantor
