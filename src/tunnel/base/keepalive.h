#pragma once

#include "tunnel/base/clock.h"

namespace vantor::tunnel {

// Notices a silent peer: after an interval without hearing from it, probe (an LCP
// Echo-Request or an L2TP HELLO); after so many unanswered probes, give it up. Anything heard
// from the peer counts as an answer.
class Keepalive {
public:
    struct Limits {
        Duration interval = std::chrono::seconds(30);
        int maxUnanswered = 4;
    };
    enum class Action { None, Probe, PeerGone };

    explicit Keepalive(Limits limits) : limits_(limits) {}
    void start(TimePoint now);
    void stop() { deadline_.reset(); }
    void heard(TimePoint now);
    Action tick(TimePoint now);
    Deadline nextDeadline() const { return deadline_; }

private:
    Limits limits_;
    Deadline deadline_;
    int unanswered_ = 0;
};

} // namespace vantor::tunnel
