#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace vantor {

// The worker pool of the batch test: at least `minThreads` threads, grown by one whenever a task
// finds no idle worker, up to `maxThreads`; a thread above the minimum that stays idle for
// `idleExpiry` ends. Tasks run in queue order.
class ProbePool {
public:
    using Task = std::function<void()>;

    ProbePool(int minThreads, int maxThreads, std::chrono::milliseconds idleExpiry);
    // Drops the queued tasks and waits for the running ones.
    ~ProbePool();

    ProbePool(const ProbePool&) = delete;
    ProbePool& operator=(const ProbePool&) = delete;

    void enqueue(Task task);
    void discardQueued();

    int queued() const;
    int threads() const;

private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };

    void startWorkerLocked();
    void reapLocked();
    void work(Worker* self);

    const int m_min;
    const int m_max;
    const std::chrono::milliseconds m_idleExpiry;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_queue;
    std::list<Worker> m_workers;
    int m_live = 0;
    int m_idle = 0;
    bool m_stopping = false;
};

} // namespace vantor
