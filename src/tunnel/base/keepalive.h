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
        // A check asked for out of turn (the path to the peer changed, the machine woke):
        // probes this far apart, the peer given up after this many without an answer.
        Duration checkInterval = std::chrono::seconds(1);
        int checkUnanswered = 3;
    };
    enum class Action { None, Probe, PeerGone };

    explicit Keepalive(Limits limits) : limits_(limits) {}
    void start(TimePoint now);
    void stop() {
        deadline_.reset();
        checking_ = false;
    }
    // Probes at once and then at the check interval until the peer is heard or given up;
    // nothing while the keepalive is stopped. A check under way goes on as it is.
    void check(TimePoint now);
    bool checking() const { return checking_; }
    // Anything from the peer; true when it answered a check under way.
    bool heard(TimePoint now);
    Action tick(TimePoint now);
    Deadline nextDeadline() const { return deadline_; }

private:
    Limits limits_;
    Deadline deadline_;
    int unanswered_ = 0;
    bool checking_ = false;
};

} // namespace vantor::tunnel
