#pragma once

// A 10 ms heartbeat on the user-interface thread: the longest interval between two of its ticks
// is the longest time the thread did not run its event loop (a stall), whatever blocked it.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace vantor::bench {

class UiHeartbeat {
public:
    static constexpr int PeriodMs = 10;

    UiHeartbeat() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(PeriodMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    // Starts a new measure; any earlier one is forgotten.
    void start() {
        m_longestNs = 0;
        m_longestEndNs = 0;
        m_ticks = 0;
        m_total.start();
        m_beat.start();
        m_timer.start();
    }
    void stop() {
        tick(); // a stall that lasts until the stop counts too
        m_timer.stop();
        m_elapsedNs = m_total.nsecsElapsed();
    }

    int ticks() const { return m_ticks; }
    // The longest interval between two heartbeats, and how far into the measure it ended.
    double longestIntervalMs() const { return double(m_longestNs) / 1e6; }
    double longestEndMs() const { return double(m_longestEndNs) / 1e6; }
    // What the thread lost beyond the heartbeat's own period.
    double stallMs() const { return std::max(0.0, longestIntervalMs() - PeriodMs); }
    // From start() to stop().
    double elapsedMs() const { return double(m_elapsedNs) / 1e6; }

private:
    void tick() {
        const qint64 gap = m_beat.nsecsElapsed();
        if (gap > m_longestNs) {
            m_longestNs = gap;
            m_longestEndNs = m_total.nsecsElapsed();
        }
        m_beat.restart();
        ++m_ticks;
    }

    QTimer m_timer;
    QElapsedTimer m_beat;
    QElapsedTimer m_total;
    qint64 m_longestNs = 0;
    qint64 m_longestEndNs = 0;
    qint64 m_elapsedNs = 0;
    int m_ticks = 0;
};

} // namespace vantor::bench
