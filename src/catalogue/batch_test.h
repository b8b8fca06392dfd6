#pragma once

#include "catalogue/line_record.h"
#include "support/icmp_echo.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QTimer;

namespace vantor {

class LineTreeModel;

struct BatchTestSettings {
    std::chrono::milliseconds pace{50};             // one task queued per pace
    std::chrono::milliseconds resortInterval{2000}; // Timer1
    int minThreads = 10;
    int maxThreads = 40;
    std::chrono::milliseconds threadIdleExpiry{2000};
    int dataBytes = 56;
    int ttl = 64;
    std::chrono::milliseconds wait{4000};
};

// The batch latency test over the lines of a LineTreeModel.
//
// While it runs, a feeder thread queues one probe task every `pace`, pass after pass over the
// tree's lines (in tree order, as the tree was at the start of each pass); a pool of worker
// threads sends one echo per task. Outcomes reach the user-interface thread as queued calls and
// are written with LineTreeModel::applyProbeResult, keyed by line id and tree generation; an
// outcome of a stopped run is dropped. The re-sort timer `Timer1` sorts the tree while it runs.
//
// Create and use on the user-interface thread. `model` and `echo` must outlive this object. The
// destructor stops the test and waits for probes in flight (at most one echo wait).
class BatchTest : public QObject {
    Q_OBJECT

public:
    // `resortTimer` is the window's `Timer1` when it has one (its interval is left as it is);
    // without it the engine makes its own.
    BatchTest(LineTreeModel& model, IcmpEcho& echo, BatchTestSettings settings = {},
              QTimer* resortTimer = nullptr, QObject* parent = nullptr);
    ~BatchTest() override;

    // The delay text a failed probe writes, in the current language ("禁ping" / "Unknown").
    void setFailureText(const QString& text) { m_failureText = text; }
    const QString& failureText() const { return m_failureText; }

    // The batch-test flag.
    bool isRunning() const;

    // Sets the tree's sort column to the delay column, ascending, sets the flag, starts the
    // feeder (unless one still runs, which then carries on) and Timer1.
    void start();
    // Clears the flag (the feeder ends at its next look), drops the queued tasks, stops Timer1.
    // Does not sort: the toggle sorts the tree itself, the online state does not.
    void stop();

    // `lbl_info`: "queued/threads" after a re-sort, a feeder pass or updateProgress(), "PNA/PNA"
    // once the feeder has ended; empty before the first run.
    const QString& progressText() const { return m_progressText; }
    int queuedTasks() const;
    int poolThreads() const;

    QTimer* resortTimer() const { return m_timer1; } // objectName "Timer1"

public Q_SLOTS:
    // `Timer1`'s tick: re-sorts the tree by its sort column and shows the progress.
    void resortTick();
    // Sets the progress text from the queue length and pool size (also after a header click).
    void updateProgress();

Q_SIGNALS:
    void runningChanged(bool running);
    void progressTextChanged(const QString& text);
    // One outcome written into the tree.
    void probeApplied(vantor::LineId id, const QString& delay);

private Q_SLOTS:
    void drainOutcomes();
    void finishPass();
    void feederEnded();

private:
    struct Shared;

    void setProgressText(const QString& text);

    LineTreeModel& m_model;
    QTimer* m_timer1;
    QString m_failureText;
    QString m_progressText;
    std::unique_ptr<Shared> m_shared;
};

} // namespace vantor
