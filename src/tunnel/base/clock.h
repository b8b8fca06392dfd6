#pragma once

#include <chrono>
#include <optional>

namespace vantor::tunnel {

// The engine's state machines never read a clock themselves: every event carries the time it
// happened at, and each machine tells when it next wants to be woken. The engine thread feeds
// them the monotonic clock; tests step a clock of their own.
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;
using Deadline = std::optional<TimePoint>;

// The earlier of two deadlines, where "none" is later than any time.
inline Deadline earliest(Deadline a, Deadline b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return *a < *b ? a : b;
}

} // namespace vantor::tunnel
