#include "catalogue/batch_test.h"

#include "catalogue/line_tree_model.h"
#include "catalogue/probe_outcome.h"
#include "catalogue/probe_pool.h"

#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor {

namespace {

struct Outcome {
    LineId id = 0;
    quint64 generation = 0;
    quint64 run = 0;
    bool ok = false;
    qint64 delayMs = 0;
};

} // namespace

// Everything the feeder and the workers touch. Calls into the user-interface thread are queued
// by slot name, so nothing but the owner's address crosses threads with them; the data itself
// goes through `outcomes` under its mutex.
struct BatchTest::Shared {
    Shared(BatchTest* owner_, LineTreeModel& model_, IcmpEcho& echo_, BatchTestSettings settings_)
        : owner(owner_), model(model_), echo(echo_), settings(settings_) {}

    BatchTest* const owner;
    LineTreeModel& model; // only probeTargets() off the user-interface thread
    IcmpEcho& echo;
    const BatchTestSettings settings;

    std::atomic<bool> running{false}; // the batch-test flag
    std::atomic<quint64> run{0};      // which start an outcome belongs to

    std::mutex feederMutex;
    std::condition_variable feederWake;
    bool feederAlive = false; // under feederMutex
    std::thread feeder;

    std::unique_ptr<ProbePool> pool; // made at the first start, before any feeder

    std::mutex outcomesMutex;
    std::vector<Outcome> outcomes;
    std::atomic<bool> drainPosted{false};
    std::atomic<bool> passEndPosted{false};

    void post(const char* slot) { QMetaObject::invokeMethod(owner, slot, Qt::QueuedConnection); }

    bool current(quint64 taskRun) const {
        return running.load(std::memory_order_acquire) &&
               run.load(std::memory_order_acquire) == taskRun;
    }

    void probe(const ProbeTarget& target, quint64 generation, quint64 taskRun) {
        if (!current(taskRun))
            return;
        const IcmpEcho::Reply reply =
            echo.echo(target.ip, settings.dataBytes, settings.ttl, settings.wait);
        // An outcome of a stopped run is discarded; without any ICMP socket the line keeps what
        // it shows.
        if (!current(taskRun) || reply.unavailable())
            return;
        {
            const std::lock_guard lock(outcomesMutex);
            outcomes.push_back(
                {target.id, generation, taskRun, reply.ok, reply.ok ? shownDelayMs(reply.rtt) : 0});
        }
        if (!drainPosted.exchange(true))
            post("drainOutcomes");
    }

    void feed() {
        ProbeTargetsPtr targets;
        qsizetype next = 0;
        for (;;) {
            quint64 taskRun = 0;
            {
                std::unique_lock lock(feederMutex);
                feederWake.wait_for(lock, settings.pace, [this] { return !running.load(); });
                if (!running.load()) {
                    feederAlive = false;
                    break;
                }
                taskRun = run.load();
            }
            // A pass walks the tree as it is when the pass begins; the end-of-pass sort has
            // been asked for by then.
            if (!targets) {
                targets = model.probeTargets();
                next = 0;
            }
            if (next < targets->lines.size()) {
                const quint64 generation = targets->generation;
                pool->enqueue([this, target = targets->lines.at(next), generation, taskRun] {
                    probe(target, generation, taskRun);
                });
                ++next;
            }
            if (next >= targets->lines.size()) {
                targets.reset();
                if (!passEndPosted.exchange(true))
                    post("finishPass");
            }
        }
        post("feederEnded");
    }
};

BatchTest::BatchTest(LineTreeModel& model, IcmpEcho& echo, BatchTestSettings settings,
                     QTimer* resortTimer, QObject* parent)
    : QObject(parent), m_model(model), m_timer1(resortTimer ? resortTimer : new QTimer(this)),
      m_failureText(QStringLiteral("禁ping")),
      m_shared(std::make_unique<Shared>(this, model, echo, settings)) {
    if (!resortTimer) {
        m_timer1->setObjectName(QStringLiteral("Timer1"));
        m_timer1->setInterval(settings.resortInterval);
    }
    connect(m_timer1, &QTimer::timeout, this, &BatchTest::resortTick);
}

BatchTest::~BatchTest() {
    stop();
    if (m_shared->feeder.joinable())
        m_shared->feeder.join();
    m_shared->pool.reset();
}

bool BatchTest::isRunning() const {
    return m_shared->running.load();
}

void BatchTest::start() {
    if (isRunning())
        return;
    m_model.setSortIndicator(LineTreeModel::DelayColumn, Qt::AscendingOrder);
    Shared& shared = *m_shared;
    if (!shared.pool)
        shared.pool =
            std::make_unique<ProbePool>(shared.settings.minThreads, shared.settings.maxThreads,
                                        shared.settings.threadIdleExpiry);
    {
        const std::lock_guard lock(shared.feederMutex);
        shared.run.fetch_add(1);
        shared.running.store(true);
        // A feeder that has not yet seen the last stop simply carries on.
        if (!shared.feederAlive) {
            if (shared.feeder.joinable())
                shared.feeder.join(); // it has given up the lock for good
            shared.feederAlive = true;
            shared.feeder = std::thread([&shared] { shared.feed(); });
        }
    }
    m_timer1->start();
    Q_EMIT runningChanged(true);
}

void BatchTest::stop() {
    if (!isRunning())
        return;
    Shared& shared = *m_shared;
    {
        const std::lock_guard lock(shared.feederMutex);
        shared.running.store(false);
    }
    shared.feederWake.notify_all();
    if (shared.pool)
        shared.pool->discardQueued();
    m_timer1->stop();
    Q_EMIT runningChanged(false);
}

int BatchTest::queuedTasks() const {
    return m_shared->pool ? m_shared->pool->queued() : 0;
}

int BatchTest::poolThreads() const {
    return m_shared->pool ? m_shared->pool->threads() : 0;
}

void BatchTest::updateProgress() {
    setProgressText(QStringLiteral("%1/%2").arg(queuedTasks()).arg(poolThreads()));
}

void BatchTest::setProgressText(const QString& text) {
    if (text == m_progressText)
        return;
    m_progressText = text;
    Q_EMIT progressTextChanged(text);
}

void BatchTest::drainOutcomes() {
    Shared& shared = *m_shared;
    shared.drainPosted.store(false);
    std::vector<Outcome> outcomes;
    {
        const std::lock_guard lock(shared.outcomesMutex);
        outcomes.swap(shared.outcomes);
    }
    for (const Outcome& outcome : outcomes) {
        if (!shared.current(outcome.run))
            continue;
        const QString delay = outcome.ok ? QString::number(outcome.delayMs) : m_failureText;
        if (m_model.applyProbeResult(outcome.id, outcome.generation, delay, !outcome.ok))
            Q_EMIT probeApplied(outcome.id, delay);
    }
}

void BatchTest::finishPass() {
    m_shared->passEndPosted.store(false);
    if (!isRunning())
        return;
    m_model.resort();
    updateProgress();
}

void BatchTest::feederEnded() {
    // After a quick stop and start a new feeder may be running already.
    if (!isRunning())
        setProgressText(QStringLiteral("PNA/PNA"));
}

void BatchTest::resortTick() {
    m_model.resort();
    updateProgress();
}

} // namespace vantor
