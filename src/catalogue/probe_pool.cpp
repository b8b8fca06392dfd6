/*
 * Runs queued tasks on worker threads whose number moves between a minimum and a maximum.
 * Enqueuing wakes a worker and may start another; workers above the minimum leave after an idle
 * spell and are joined at a later enqueue or in the destructor. One mutex guards the queue, the
 * counters and the worker list.
 */
#include "catalogue/probe_pool.h"

#include <algorithm>

namespace vantor {

ProbePool::ProbePool(int minThreads, int maxThreads, std::chrono::milliseconds idleExpiry)
    : m_min(std::max(1, minThreads)), m_max(std::max(m_min, maxThreads)), m_idleExpiry(idleExpiry) {
    const std::lock_guard lock(m_mutex);
    for (int i = 0; i < m_min; ++i)
        startWorkerLocked();
}

ProbePool::~ProbePool() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    // The lock is released by now, because a worker needs it to leave its wait and the joins below
    // would otherwise never return.
    m_wake.notify_all();
    for (Worker& worker : m_workers)
        worker.thread.join();
}

void ProbePool::enqueue(Task task) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_queue.push_back(std::move(task));
        reapLocked();
        // A woken worker counts as idle until it holds the lock again, hence the comparison with
        // the queue length: with one idle worker, a second quick task gives 1 < 2 and starts a
        // thread.
        if (m_idle < int(m_queue.size()) && m_live < m_max)
            startWorkerLocked();
    }
    m_wake.notify_one();
}

void ProbePool::discardQueued() {
    const std::lock_guard lock(m_mutex);
    m_queue.clear();
}

int ProbePool::queued() const {
    const std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

int ProbePool::threads() const {
    const std::lock_guard lock(m_mutex);
    return m_live;
}

void ProbePool::startWorkerLocked() {
    // List elements keep their addresses, so the pointer given to the thread survives other
    // insertions and erasures.
    Worker& worker = m_workers.emplace_back();
    ++m_live;
    worker.thread = std::thread([this, &worker] { work(&worker); });
}

void ProbePool::reapLocked() {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->finished) {
            it->thread.join(); // it has left work() already, or is about to return
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void ProbePool::work(Worker* self) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        const bool woken =
            m_wake.wait_for(lock, m_idleExpiry, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_stopping)
            break;
        if (!woken) {
            if (m_live > m_min)
                break;
            continue;
        }
        Task task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        task();
        task = nullptr; // whatever the task holds is released outside the lock
        lock.lock();
    }
    --m_live;
    self->finished = true;
}

} // namespace vantor
