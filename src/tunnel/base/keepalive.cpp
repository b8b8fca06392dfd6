/*
 * Keeps one deadline that each sign of life pushes back and each tick past it turns into a probe
 * or the end.
 */
#include "tunnel/base/keepalive.h"

namespace vantor::tunnel {

void Keepalive::start(TimePoint now) {
    unanswered_ = 0;
    checking_ = false;
    deadline_ = now + limits_.interval;
}

void Keepalive::check(TimePoint now) {
    if (!deadline_ || checking_)
        return;
    checking_ = true;
    unanswered_ = 0;
    // Due at once, so the next tick sends the first probe.
    deadline_ = now;
}

bool Keepalive::heard(TimePoint now) {
    if (!deadline_)
        return false;
    const bool answeredCheck = checking_;
    checking_ = false;
    unanswered_ = 0;
    deadline_ = now + limits_.interval;
    return answeredCheck;
}

Keepalive::Action Keepalive::tick(TimePoint now) {
    if (!deadline_ || now < *deadline_)
        return Action::None;
    // With the defaults, probes go out at 30, 60, 90 and 120 seconds of silence and the peer is
    // gone at 150.
    if (unanswered_ >= (checking_ ? limits_.checkUnanswered : limits_.maxUnanswered)) {
        stop();
        return Action::PeerGone;
    }
    ++unanswered_;
    deadline_ = now + (checking_ ? limits_.checkInterval : limits_.interval);
    return Action::Probe;
}

} // namespace vantor::tunnel
