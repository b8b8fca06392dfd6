#pragma once

#include "tunnel/base/unique_fd.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantor::tunnel {

// Closes descriptors on a thread of its own, in the order they were handed over. Closing the
// last descriptor of a TUN interface makes the kernel take the interface apart, which holds the
// caller for tens of milliseconds; a thread that carries a link's packets must not wait for it.
// The thread starts with the first descriptor; when it cannot start, descriptors are closed
// at once on the caller's thread instead.
class DescriptorCloser {
public:
    // `closed` runs on the closer's thread after each descriptor is closed (or on the caller's,
    // when closing there); it must only store what it is told and wake whoever waits.
    explicit DescriptorCloser(std::function<void()> closed);
    ~DescriptorCloser(); // closes whatever is still queued, then joins the thread
    DescriptorCloser(const DescriptorCloser&) = delete;
    DescriptorCloser& operator=(const DescriptorCloser&) = delete;

    void close(UniqueFd fd);

private:
    void run(std::stop_token stop);

    std::function<void()> closed_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<UniqueFd> queue_;
    std::jthread thread_; // last: it stops and joins before the queue goes
};

} // namespace vantor::tunnel
