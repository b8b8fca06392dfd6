#pragma once

#include <chrono>
#include <condition_variable>
#include <gio/gio.h>
#include <mutex>
#include <thread>

namespace vantor {

// A GCancellable cancelled from a watchdog thread once the timeout passes, so a blocking GIO or
// libsecret call cannot wait longer than that.
class GioDeadline {
public:
    explicit GioDeadline(std::chrono::milliseconds timeout);
    ~GioDeadline();
    GioDeadline(const GioDeadline&) = delete;
    GioDeadline& operator=(const GioDeadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_watchdog;
};

} // namespace vantor
