#include "tunnel/base/keepalive.h"

namespace vantor::tunnel {

void Keepalive::start(TimePoint now) {
    unanswered_ = 0;
    deadline_ = now + limits_.interval;
}

void Keepalive::heard(TimePoint now) {
    if (!deadline_)
        return;
    unanswered_ = 0;
    deadline_ = now + limits_.interval;
}

Keepalive::Action Keepalive::tick(TimePoint now) {
    if (!deadline_ || now < *deadline_)
        return Action::None;
    if (unanswered_ >= limits_.maxUnanswered) {
        deadline_.reset();
        return Action::PeerGone;
    }
    ++unanswered_;
    deadline_ = now + limits_.interval;
    return Action::Probe;
}

} // namespace vantor::tunnel
