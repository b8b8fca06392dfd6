#include "tunnel/io/descriptor_closer.h"

#include <system_error>

namespace vantor::tunnel {

DescriptorCloser::DescriptorCloser(std::function<void()> closed) : closed_(std::move(closed)) {}

DescriptorCloser::~DescriptorCloser() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void DescriptorCloser::close(UniqueFd fd) {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
            } catch (const std::system_error&) {
                // No thread to be had: the caller waits for the kernel, as it would without us.
            }
        }
        if (thread_.joinable()) {
            queue_.push_back(std::move(fd));
            wake_.notify_one();
            return;
        }
    }
    fd.reset();
    if (closed_)
        closed_();
}

void DescriptorCloser::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A stop still closes what is queued: the owner's destructor counts on it.
        wake_.wait(lock, stop, [this] { return !queue_.empty(); });
        if (queue_.empty())
            return;
        UniqueFd fd = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fd.reset();
        if (closed_)
            closed_();
        lock.lock();
    }
}

} // namespace vantor::tunnel
