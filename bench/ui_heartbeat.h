#pragma once

// A 10 ms heartbeat on the user-interface thread: the longest interval between two of its ticks
// is the longest time the thread did not run its event loop (a stall), whatever blocked it.
// The kernel's scheduler statistics of the thread tell what the longest interval was made of:
// time on a CPU (work), time ready but waiting for a CPU (other processes' load), and the rest,
// time asleep (blocked in a system call, or the event loop waiting).

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>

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
        m_longestSched = {};
        m_lastSched = schedule();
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
    // Of the longest interval: on a CPU, and ready but waiting for one.
    double longestOnCpuMs() const { return double(m_longestSched.onCpuNs) / 1e6; }
    double longestWaitingForCpuMs() const { return double(m_longestSched.waitingNs) / 1e6; }

private:
    struct Schedule {
        qint64 onCpuNs = 0;
        qint64 waitingNs = 0;
    };
    // This thread's totals so far (/proc/thread-self/schedstat); zeros when unreadable.
    static Schedule schedule() {
        Schedule now;
        if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
            long long onCpu = 0, waiting = 0;
            if (std::fscanf(file, "%lld %lld", &onCpu, &waiting) == 2)
                now = {onCpu, waiting};
            std::fclose(file);
        }
        return now;
    }

    void tick() {
        const qint64 gap = m_beat.nsecsElapsed();
        const Schedule now = schedule();
        if (gap > m_longestNs) {
            m_longestNs = gap;
            m_longestEndNs = m_total.nsecsElapsed();
            m_longestSched = {now.onCpuNs - m_lastSched.onCpuNs,
                              now.waitingNs - m_lastSched.waitingNs};
        }
        m_lastSched = now;
        m_beat.restart();
        ++m_ticks;
    }

    QTimer m_timer;
    QElapsedTimer m_beat;
    QElapsedTimer m_total;
    qint64 m_longestNs = 0;
    qint64 m_longestEndNs = 0;
    qint64 m_elapsedNs = 0;
    Schedule m_lastSched;
    Schedule m_longestSched;
    int m_ticks = 0;
};

} // namespace vantor::bench
