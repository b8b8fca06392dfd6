#pragma once

#include "tunnel/base/unique_fd.h"

#include <chrono>

struct sd_bus;
struct sd_bus_slot;

namespace vantor::netd {

// Notices systemd-resolved starting (again) on the system bus: the name org.freedesktop.resolve1
// getting a new owner. A resolved that restarts has forgotten every link's servers and domains,
// so whoever set them has to set them again.
//
// A connection of its own, apart from the one that makes the calls: a call waiting for its reply
// reads ahead whatever else arrives, and a signal read that way would never wake a poll on the
// socket. fd() is one descriptor that stays the same for the watch's life (an epoll set holding
// the bus connection and a retry timer), to be polled for reading; then process(). When the bus
// goes away the watch tries again after 1 s, then after pauses doubling up to 30 s.
class ResolverWatch {
public:
    explicit ResolverWatch(std::chrono::milliseconds callTimeout = std::chrono::seconds(3));
    ~ResolverWatch();
    ResolverWatch(const ResolverWatch&) = delete;
    ResolverWatch& operator=(const ResolverWatch&) = delete;

    int fd() const { return epoll_.get(); }

    // Reads what arrived; true when resolved started since the last call (or when the bus came
    // back and resolved runs on it: whether it restarted meanwhile cannot be known).
    bool process();

private:
    bool connect();
    void disconnect();
    void armRetry(bool on);

    std::chrono::milliseconds timeout_;
    tunnel::UniqueFd epoll_;
    tunnel::UniqueFd retry_; // a timerfd
    sd_bus* bus_ = nullptr;
    sd_bus_slot* match_ = nullptr;
    int busFd_ = -1;
    bool started_ = false;
    static constexpr std::chrono::seconds MaxRetryPause{30};
    std::chrono::seconds retryPause_{0};
};

} // namespace vantor::netd
