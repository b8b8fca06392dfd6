#pragma once

#include "tunnel/base/clock.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::tunnel {

// One thread with one epoll loop: it owns the file descriptors handed to it (sockets, the TUN
// device) and wakes the engine's state machines when their next deadline comes. Other threads
// talk to it only through post(), which queues a task and wakes the loop through an eventfd;
// everything else is called on the loop's own thread.
class EngineLoop {
public:
    EngineLoop();
    ~EngineLoop(); // stops the thread; tasks still queued are dropped
    EngineLoop(const EngineLoop&) = delete;
    EngineLoop& operator=(const EngineLoop&) = delete;

    // Starts the thread; false when epoll or the eventfd could not be made.
    bool start();
    // Ends the loop and joins the thread. Not from the loop's own thread.
    void stop();
    bool running() const { return thread_.joinable(); }
    bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // From any thread: runs the task on the loop's thread, in the order posted.
    void post(std::function<void()> task);

    // Loop thread only. The callback runs whenever the descriptor is readable; the owner keeps
    // the descriptor open until it unwatches it.
    bool watch(int fd, std::function<void()> onReadable);
    // Loop thread only. The callback runs once, when the descriptor can be written (a
    // non-blocking connect has finished, or a full send buffer has room again) or has failed.
    // Works for a descriptor that is watched for reading or not; unwatch() cancels it.
    bool whenWritable(int fd, std::function<void()> onWritable);
    // Loop thread only. The callback runs once, when the other end of the descriptor (a stream
    // socket) has closed or the descriptor failed; data waiting on it wakes nothing, so another
    // thread may go on using the descriptor for requests. unwatch() cancels it.
    bool whenHungUp(int fd, std::function<void()> onHungUp);
    void unwatch(int fd);

    // Loop thread only. `fire` runs once `next` returns a time that has come; `next` is asked
    // again after every wake-up, so a state machine's new deadline is always seen.
    using TimerId = int;
    TimerId addTimer(std::function<Deadline()> next, std::function<void(TimePoint)> fire);
    void removeTimer(TimerId id);

private:
    struct Timer {
        std::function<Deadline()> next;
        std::function<void(TimePoint)> fire;
    };
    void run();
    void dispatch(std::uint64_t key, std::uint32_t events);
    bool isCurrent(std::uint64_t key) const;
    bool updateInterest(int fd);
    void runPosted();
    void fireTimers();
    int waitMilliseconds() const;

    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::map<int, std::shared_ptr<std::function<void()>>> watchers_;
    std::map<int, std::function<void()>> writers_; // one-shot
    std::map<int, std::function<void()>> hangUps_; // one-shot
    // What epoll watches each descriptor for, and under which registration: an event of a
    // registration that has ended (the descriptor unwatched, maybe closed and its number
    // reused, by a callback earlier in the same wake-up) is not delivered to the new one.
    struct Interest {
        std::uint32_t events = 0;
        std::uint32_t registration = 0;
    };
    std::map<int, Interest> interest_;
    std::uint32_t nextRegistration_ = 1;
    std::map<TimerId, std::shared_ptr<Timer>> timers_;
    TimerId nextTimerId_ = 1;
    std::vector<TimerId> dueTimers_; // fireTimers() only
};

} // namespace vantor::tunnel
