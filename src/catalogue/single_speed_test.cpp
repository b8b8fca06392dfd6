/*
 * Sends a series of echo requests one after the other and reports each outcome as a line of text.
 * Every request blocks a helper thread while a nested event loop runs in the caller, so other
 * user-interface code can run in the middle of a series. For that reason m_series is asked after
 * each wait whether the series was abandoned.
 */
#include "catalogue/single_speed_test.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <memory>
#include <thread>

namespace vantor {

SingleSpeedTest::SingleSpeedTest(IcmpEcho& echo, SingleSpeedTestSettings settings, QObject* parent)
    : QObject(parent), m_echo(echo), m_settings(settings) {}

QString SingleSpeedTest::listedName(const QString& lineText) {
    // "A,b" gives "A"; a text without a comma is returned whole.
    const qsizetype comma = lineText.indexOf(u',');
    return comma < 0 ? lineText : lineText.first(comma);
}

QString SingleSpeedTest::replyLine(const QString& name, const IcmpEcho::Reply& reply) {
    const int ms = reply.rttMs();
    if (!reply.ok || ms >= 1000)
        return QStringLiteral("Request timed out.");
    if (ms <= 0)
        return QStringLiteral("%1:  time<1 ms").arg(name);
    return QStringLiteral("%1:  time=%2 ms").arg(name).arg(ms);
}

IcmpEcho::Reply SingleSpeedTest::echoWhileLive(const QString& host, bool& interrupted) {
    struct Exchange {
        IcmpEcho::Reply reply;
        QEventLoop loop;
    };
    auto exchange = std::make_unique<Exchange>();
    QEventLoop* loop = &exchange->loop;
    IcmpEcho::Reply* reply = &exchange->reply;
    std::thread worker([this, host, loop, reply] {
        *reply = m_echo.echo(host, m_settings.dataBytes, m_settings.ttl, m_settings.wait);
        // Queued, so that a reply arriving before exec() has started still ends the loop; a direct
        // quit at that moment would have no effect.
        QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    });
    // exec() returns at the helper's quit, or earlier when the application quits (which ends
    // every event loop); the reply is read only after the join.
    const int code = exchange->loop.exec();
    worker.join();
    interrupted = code != 0 || QCoreApplication::closingDown();
    return exchange->reply;
}

int SingleSpeedTest::run(const QString& host, const std::function<QString()>& currentLine) {
    // Stays -1 when m_series does not call the lambda, which is how a refused run is reported.
    int listed = -1;
    m_series.run([&] { listed = runSeries(host, currentLine); });
    return listed;
}

int SingleSpeedTest::runSeries(const QString& host, const std::function<QString()>& currentLine) {
    Q_EMIT started();
    int listed = 0;
    for (int i = 0; i < m_settings.requests; ++i) {
        bool interrupted = false;
        const IcmpEcho::Reply reply = echoWhileLive(host, interrupted);
        if (interrupted || m_series.abandoned())
            break;
        // A missing reply does not end the series; it is listed as timed out.
        if (!reply.ok && reply.failure != IcmpEcho::Failure::NoReply)
            break; // the echo client failed: the series ends early
        // Asked anew after each reply, so a selection changed during the series changes the name
        // from that line on.
        const QString text = currentLine ? currentLine() : QString();
        if (text.isEmpty())
            Q_EMIT lineNameMissing();
        Q_EMIT lineListed(replyLine(listedName(text), reply));
        ++listed;
        // Lets the list repaint and a pending close arrive before the next request starts.
        QCoreApplication::processEvents();
        if (m_series.abandoned())
            break;
    }
    // Also reached from every break above, so each started() is followed by a finished().
    Q_EMIT finished();
    return listed;
}

} // namespace vantor
