/*
 * Runs queued jobs one at a time on a single thread and hands their results to the thread that
 * calls collect(). post() queues a task, run() executes it and signals the eventfd, and collect()
 * runs the completions. mutex_ guards both queues and both flags, but is held during neither a job
 * nor a completion.
 */
#include "netd/dns_worker.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vantor::netd {

// thread_ is declared last, so all that run() touches exists before it starts.
DnsWorker::DnsWorker(std::chrono::milliseconds callTimeout)
    : dns_(callTimeout), wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { run(); }) {}

DnsWorker::~DnsWorker() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    thread_.join();
}

void DnsWorker::post(Job job, Done done, Deadline deadline) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(Task{std::move(job), std::move(done), deadline});
    }
    queued_.notify_one();
}

void DnsWorker::collect() {
    std::uint64_t count = 0;
    // Reset before the results are taken: a job ending in between signals again, so its result is
    // not stranded.
    if (::read(wakeup_.get(), &count, sizeof count) < 0) {
        // Nothing signalled: nothing may have ended, but look anyway.
    }
    std::deque<Result> ended;
    {
        const std::lock_guard lock(mutex_);
        ended.swap(results_);
    }
    for (Result& result : ended)
        if (result.done)
            result.done(result.error);
}

void DnsWorker::finish() {
    std::unique_lock lock(mutex_);
    // busy_ covers the running task, which has already left tasks_.
    idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void DnsWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) {
            if (stopping_)
                return;
            continue;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        busy_ = true;
        lock.unlock();
        dns_.setDeadline(task.deadline ? *task.deadline
                                       : std::chrono::steady_clock::now() + JobBudget);
        std::string error = task.job(dns_);
        dns_.setDeadline(std::nullopt);
        lock.lock();
        busy_ = false;
        // Queued before idle_ is notified, so collect() after finish() finds it.
        results_.push_back(Result{std::move(task.done), std::move(error)});
        const std::uint64_t one = 1;
        if (::write(wakeup_.get(), &one, sizeof one) < 0) {
            // The counter is full: the serving thread has a wakeup waiting anyway.
        }
        if (tasks_.empty())
            idle_.notify_all();
    }
}

} // namespace vantor::netd
