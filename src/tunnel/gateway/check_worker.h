#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::tunnel {

// A few threads for work too slow for an engine loop (a salted slow hash of a password),
// with a bounded queue: when it is full a job is refused, never queued, so a flood of such
// work costs memory no more than the queue holds. Jobs still queued when it goes are dropped;
// those running are waited for.
class CheckWorker {
public:
    CheckWorker(int threads, std::size_t queueLimit);
    ~CheckWorker();
    CheckWorker(const CheckWorker&) = delete;
    CheckWorker& operator=(const CheckWorker&) = delete;

    // From any thread; false when the queue is full (the job is not run).
    bool submit(std::function<void()> job);

private:
    void run();

    std::size_t queueLimit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

} // namespace vantor::tunnel
