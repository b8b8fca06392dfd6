#pragma once

#include "netd/resolved_dns.h"
#include "tunnel/base/unique_fd.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vantor::netd {

// The broker's calls to systemd-resolved, made on a thread of their own with a bus connection of
// their own, so that a resolved that is slow or stuck holds up only the callers waiting for it,
// never the broker's serving thread. Jobs run one after the other in the order they came (a
// link's later change after its earlier one); each has a time budget for all its calls together.
// What a job found is handed back on the serving thread: fd() becomes readable, and collect()
// runs the jobs' completions there.
class DnsWorker {
public:
    // Runs on the worker thread; empty, or why it failed.
    using Job = std::function<std::string(ResolvedDns&)>;
    // Runs on the serving thread, from collect(), with what the job returned.
    using Done = std::function<void(const std::string& error)>;

    // What a job may take when nobody waits for it (giving a link back); a request's jobs share
    // the deadline of the request instead, the time they waited in the queue included.
    static constexpr std::chrono::seconds JobBudget{8};
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    explicit DnsWorker(std::chrono::milliseconds callTimeout = ResolvedDns::DefaultTimeout);
    // Runs what is still queued (each within its budget), then stops.
    ~DnsWorker();
    DnsWorker(const DnsWorker&) = delete;
    DnsWorker& operator=(const DnsWorker&) = delete;

    void post(Job job, Done done = {}, Deadline deadline = std::nullopt);
    int fd() const { return wakeup_.get(); }
    // Runs the completions of the jobs that have ended.
    void collect();
    // Runs every job still queued and waits for them; their completions with the next collect().
    void finish();

private:
    struct Task {
        Job job;
        Done done;
        Deadline deadline;
    };
    struct Result {
        Done done;
        std::string error;
    };
    void run();

    ResolvedDns dns_;
    tunnel::UniqueFd wakeup_; // an eventfd
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    std::deque<Result> results_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace vantor::netd
