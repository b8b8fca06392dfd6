/*
 * Runs submitted jobs on a fixed set of threads sharing one locked queue, each sleeping until a
 * job or the quit flag arrives.
 */
#include "tunnel/gateway/check_worker.h"

namespace vantor::tunnel {

CheckWorker::CheckWorker(int threads, std::size_t queueLimit) : queueLimit_(queueLimit) {
    for (int i = 0; i < std::max(1, threads); ++i)
        threads_.emplace_back([this] { run(); });
}

CheckWorker::~CheckWorker() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker about to sleep cannot miss it and leave the join below
        // waiting forever.
        quit_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

bool CheckWorker::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (quit_ || queue_.size() >= queueLimit_)
            return false;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void CheckWorker::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (quit_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs unlocked, so other workers and submitters can go on during a slow job.
        job();
    }
}

} // namespace vantor::tunnel
