#pragma once

#include "support/icmp_echo.h"
#include "support/waiting_action.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

namespace vantor {

struct SingleSpeedTestSettings {
    int requests = 7;
    int dataBytes = 32;
    int ttl = 64;
    std::chrono::milliseconds wait{1000};
};

// The series of the speed-test window `TForm1`: echo requests to one line, one after the other,
// one list line per request. Runs on the user-interface thread; each request waits on a helper
// thread while the event loop keeps running, so the window stays live throughout.
class SingleSpeedTest : public QObject {
    Q_OBJECT

public:
    explicit SingleSpeedTest(IcmpEcho& echo, SingleSpeedTestSettings settings = {},
                             QObject* parent = nullptr);

    bool isRunning() const { return m_series.isRunning(); }
    // The window of the series closed: a running series ends after the request in flight.
    void windowClosed() { m_series.windowGone(); }

    // Runs the series against `host`. `currentLine` is asked for the current line's text at each
    // reply (the name listed is its part before the first comma). Returns the number of lines
    // listed; a series already running refuses another (returns -1). An echo error other than a
    // missing reply ends the series early. Returns early when the application is quitting.
    int run(const QString& host, const std::function<QString()>& currentLine);

    // The list line of one reply: "NAME:  time=N ms" for 1 to 999 ms, "NAME:  time<1 ms" for
    // 0 ms, "Request timed out." for no reply or 1000 ms and more.
    static QString replyLine(const QString& name, const IcmpEcho::Reply& reply);
    // The part of a line text before its first comma.
    static QString listedName(const QString& lineText);

Q_SIGNALS:
    void started();
    // One line for `ListBox1`.
    void lineListed(const QString& line);
    // The current line was empty at a reply: the window shows its error message; the line is
    // listed with an empty name.
    void lineNameMissing();
    void finished();

private:
    int runSeries(const QString& host, const std::function<QString()>& currentLine);
    IcmpEcho::Reply echoWhileLive(const QString& host, bool& interrupted);

    IcmpEcho& m_echo;
    const SingleSpeedTestSettings m_settings;
    WaitingAction m_series;
};

} // namespace vantor
