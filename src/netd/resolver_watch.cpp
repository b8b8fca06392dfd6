/*
 * Keeps one system bus connection with a single signal match and turns each new owner of the
 * watched name into a flag the caller collects. The bus socket and a retry timer sit in one epoll
 * set, so the caller polls one descriptor and then calls process(). That call reconnects when the
 * timer has fired, lets sd-bus dispatch what arrived to the match's callback, then returns the
 * flag and clears it. The timer is armed only while there is no connection.
 */
#include "netd/resolver_watch.h"

#include <algorithm>
#include <cstring>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace vantor::netd {

namespace {

const char* const OwnerMatch = "type='signal',sender='org.freedesktop.DBus',"
                               "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                               "member='NameOwnerChanged',arg0='org.freedesktop.resolve1'";

// Never returns 0, because sd-bus takes a zero timeout to mean its own default: 3 s becomes
// 3000000, while zero or a negative duration becomes 1.
std::uint64_t microseconds(std::chrono::milliseconds duration) {
    const auto count = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return count > 0 ? static_cast<std::uint64_t>(count) : 1;
}

// A failed call counts as no owner, so the caller can't tell the two apart.
bool nameHasOwner(sd_bus* bus) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};
    const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                                     "org.freedesktop.resolve1");
    int owned = 0;
    const bool ok = r >= 0 && sd_bus_message_read(reply, "b", &owned) >= 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return ok && owned;
}

// A new owner: resolved (re)started. `started` is the watch's flag.
int onOwnerChanged(sd_bus_message* message, void* started, sd_bus_error*) {
    const char* name = nullptr;
    const char* previous = nullptr;
    const char* owner = nullptr;
    // An empty new owner means the name was given up, which is a stop and not a start.
    if (sd_bus_message_read(message, "sss", &name, &previous, &owner) >= 0 && owner && *owner)
        *static_cast<bool*>(started) = true;
    return 0;
}

} // namespace

ResolverWatch::ResolverWatch(std::chrono::milliseconds callTimeout)
    : timeout_(callTimeout), epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      retry_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (epoll_.valid() && retry_.valid()) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = retry_.get();
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, retry_.get(), &event);
    }
    // Needs the epoll set made above, since connect() adds the bus socket to it. A resolved that
    // already runs now is not reported.
    if (!connect())
        armRetry(true);
}

ResolverWatch::~ResolverWatch() {
    disconnect();
}

bool ResolverWatch::connect() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return false;
    sd_bus_set_method_call_timeout(bus, microseconds(timeout_));
    // Synchronous: the match is in place once this returns, so no start after it goes unseen.
    if (sd_bus_add_match(bus, &match_, OwnerMatch, onOwnerChanged, &started_) < 0) {
        sd_bus_close_unref(bus);
        match_ = nullptr;
        return false;
    }
    const int fd = sd_bus_get_fd(bus);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (fd < 0 || ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        // The slot refers to the bus, so it goes first.
        match_ = sd_bus_slot_unref(match_);
        sd_bus_close_unref(bus);
        return false;
    }
    bus_ = bus;
    busFd_ = fd;
    return true;
}

void ResolverWatch::disconnect() {
    if (!bus_)
        return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, busFd_, nullptr);
    match_ = sd_bus_slot_unref(match_);
    sd_bus_close_unref(bus_);
    bus_ = nullptr;
    busFd_ = -1;
}

// Successive failures wait 1, 2, 4, 8, 16 and then 30 s; `false` resets the pause, so the next
// loss starts at 1 s again.
void ResolverWatch::armRetry(bool on) {
    // Soon after the bus went (a restart), then less and less often, for a machine without one.
    retryPause_ = on ? std::min(retryPause_ * 2, MaxRetryPause) : std::chrono::seconds(0);
    if (on && retryPause_.count() == 0)
        retryPause_ = std::chrono::seconds(1);
    itimerspec spec{};
    // Zero disarms the timer. No interval is set, so it fires once and each failure has to arm it
    // anew.
    spec.it_value.tv_sec = retryPause_.count();
    ::timerfd_settime(retry_.get(), 0, &spec, nullptr);
}

bool ResolverWatch::process() {
    std::uint64_t expirations = 0;
    // Reading also clears the timer's readiness, without which the epoll set would stay readable.
    const bool retryDue = ::read(retry_.get(), &expirations, sizeof expirations) > 0;
    if (!bus_ && retryDue) {
        if (connect()) {
            armRetry(false);
            // Asked after the match is in place: a start before the question shows in the answer,
            // a later one arrives as a signal.
            if (nameHasOwner(bus_))
                started_ = true;
        } else {
            armRetry(true);
        }
    }
    if (bus_) {
        // Bounded: a bus flooding this connection cannot hold the caller here.
        for (int i = 0; i < 64; ++i) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r <= 0) {
                if (r < 0 || sd_bus_is_open(bus_) <= 0) {
                    disconnect();
                    armRetry(true);
                }
                break;
            }
        }
    }
    // Several starts between two calls come out as one `true`.
    const bool started = started_;
    started_ = false;
    return started;
}

} // namespace vantor::netd
