/*
 * Joins a carrier and a PPP link into one dial. Frames and IP packets pass straight through, while
 * start, hangUp, poll, tick and checkPeer end in update, which compares the states of both sides
 * and then raises the link, closes the carrier or ends the dial. Progress climbs through advance,
 * and only end sets the final state and its error.
 */
#include "tunnel/ppp/dial_session.h"

#include "tunnel/base/dial_error.h"

namespace vantor::tunnel {

const char* dialProgressName(DialProgress progress) {
    switch (progress) {
    case DialProgress::Idle:
        return "idle";
    case DialProgress::Connecting:
        return "connecting";
    case DialProgress::CarrierUp:
        return "carrier-up";
    case DialProgress::Authenticating:
        return "authenticating";
    case DialProgress::Authenticated:
        return "authenticated";
    case DialProgress::Connected:
        return "connected";
    case DialProgress::Disconnected:
        return "disconnected";
    case DialProgress::Failed:
        return "failed";
    }
    return "?";
}

DialSession::DialSession(Carrier& carrier, PppLinkConfig config)
    : carrier_(carrier),
      link_(std::move(config), [this](const Bytes& frame) { carrier_.sendFrame(frame); }) {
    // The carrier and the link now hold plain pointers to this object, so it must stay at its
    // address while they use them.
    carrier_.frameReceiver = this;
    link_.ipReceiver = this;
    // Only phases that mean progress are mapped; update notices a dead link itself, because the
    // outcome also depends on the carrier and on a hang-up.
    link_.onPhase = [this](PppPhase phase) {
        switch (phase) {
        case PppPhase::Authenticate:
            advance(DialProgress::Authenticating);
            break;
        case PppPhase::Network:
            advance(DialProgress::Authenticated);
            break;
        case PppPhase::Opened:
            advance(DialProgress::Connected);
            break;
        default:
            break;
        }
    };
}

void DialSession::receiveFrame(TimePoint now, ByteView frame) {
    // Only feeds the link. A link that dies on this frame is acted on at the next update, hence
    // the owner's poll.
    link_.receiveFrame(now, frame);
}

void DialSession::receiveIp(ByteView packet) {
    // Counted even when neither receiver is set and the packet is dropped.
    counters_->received(packet.size());
    if (ipReceiver)
        ipReceiver->receiveIp(packet);
    else if (onIpPacket)
        onIpPacket(packet);
}

void DialSession::start(TimePoint now) {
    if (progress_ != DialProgress::Idle)
        return;
    advance(DialProgress::Connecting);
    carrier_.start(now);
    // The carrier may already be up or closed when its start returns.
    update(now);
}

void DialSession::hangUp(TimePoint now) {
    if (isOver() || hungUp_)
        return;
    // Set before update runs: it keeps a carrier that comes up late from starting PPP, and makes
    // the dial end as Disconnected, not Failed.
    hungUp_ = true;
    // LCP's Terminate-Request goes out first, but the carrier's own goodbye does not wait for
    // its acknowledgement: closing the tunnel or the control connection ends the call on the
    // server anyway, and a peer that went silent would otherwise hold the hang-up for LCP's
    // whole retransmission schedule.
    if (lowerUp_ && link_.phase() != PppPhase::Dead)
        link_.close(now);
    closeCarrier_ = true;
    update(now);
}

void DialSession::poll(TimePoint now) {
    update(now);
}

void DialSession::tick(TimePoint now) {
    carrier_.tick(now);
    link_.tick(now);
    update(now);
}

void DialSession::checkPeer(TimePoint now) {
    if (progress_ != DialProgress::Connected)
        return;
    link_.checkPeer(now);
    update(now);
}

Deadline DialSession::nextDeadline() const {
    return earliest(carrier_.nextDeadline(), link_.nextDeadline());
}

bool DialSession::sendIp(ByteView packet) {
    if (progress_ != DialProgress::Connected || !link_.sendIp(packet))
        return false;
    counters_->sent(packet.size());
    return true;
}

bool DialSession::sendIp(PacketBuffer& packet) {
    // Taken before framing changes the buffer in place, so a 1400-byte packet counts as 1400
    // whatever is added around it.
    const std::size_t size = packet.size();
    if (progress_ != DialProgress::Connected || !link_.frameIp(packet) ||
        !carrier_.sendFrame(packet))
        return false;
    counters_->sent(size);
    return true;
}

void DialSession::update(TimePoint now) {
    if (carrier_.isUp() && !lowerUp_ && !hungUp_) {
        // Never cleared, so the link is raised at most once per dial. CarrierUp is reported before
        // the link starts, since advance would drop it after a later stage.
        lowerUp_ = true;
        advance(DialProgress::CarrierUp);
        link_.lowerUp(now);
    }
    if (lowerUp_ && link_.phase() == PppPhase::Dead && !carrier_.isClosed()) {
        // The link ended (refused, failed, dropped or hung up): the call goes with it.
        closeCarrier_ = true;
    }
    if (closeCarrier_) {
        // Cleared before the call, but a dead link sets it again on each update until the carrier
        // reports closed, so close can be called repeatedly.
        closeCarrier_ = false;
        carrier_.close(now);
    }
    // The carrier went first: the link is told, so that it does not go on negotiating over
    // nothing.
    if (carrier_.isClosed() && lowerUp_ && link_.phase() != PppPhase::Dead)
        link_.lowerDown(now);
    // The closing steps above still run after the end; only a second final report is prevented.
    if (isOver())
        return;
    // Before the carrier was up, a dead link only means PPP has not begun.
    const bool linkOver = lowerUp_ && link_.phase() == PppPhase::Dead;
    if (!linkOver && !carrier_.isClosed())
        return;
    if (link_.wasOpened() || hungUp_) {
        end(DialProgress::Disconnected, 0);
        return;
    }
    // The first reason wins: what PPP learned explains a carrier that then closed.
    int error = link_.error();
    if (error == 0)
        error = carrier_.error();
    if (error == 0)
        error = dial_error::PeerDisconnected;
    end(DialProgress::Failed, error);
}

void DialSession::advance(DialProgress progress) {
    // Relies on the enum's order: stages may be skipped, but repeats and steps back are dropped,
    // as when a connected link authenticates again.
    if (isOver() || progress <= progress_)
        return;
    progress_ = progress;
    if (onProgress)
        onProgress(progress);
}

void DialSession::end(DialProgress progress, int error) {
    // Stored before the callback, which may read error().
    error_ = error;
    progress_ = progress;
    if (onProgress)
        onProgress(progress);
}

bool DialSession::isOver() const {
    return dialIsOver(progress_);
}

bool DialSession::finished() const {
    return isOver() && carrier_.finished();
}

} // namespace vantor::tunnel
