/*
 * Joins a PPTP control connection and a GRE channel into one carrier for PPP frames. Nearly every
 * input goes to the control connection first and then through update(), which creates the channel
 * the first time the call is found up. From then on sendFrame() and receiveGre() pass frames
 * through that channel while isUp() holds. Three timers are kept here or below: the TCP connect,
 * the wait for the first PPP frame, and those of the control connection and channel, all run by
 * tick().
 */
#include "tunnel/pptp/pptp_call.h"

#include "tunnel/base/dial_error.h"

namespace vantor::tunnel {

PptpCall::PptpCall(PptpCallConfig config, ByteSink sendControl, ByteSink sendGre)
    : config_(std::move(config)), sendGre_(std::move(sendGre)),
      control_(config_.control, std::move(sendControl)) {}

void PptpCall::start(TimePoint now) {
    if (started_)
        return;
    started_ = true;
    // start() and tcpConnected() may come in either order; whichever is second starts the control
    // connection.
    if (tcpUp_)
        control_.start(now);
    else if (!config_.control.server && !control_.isClosed())
        connectDeadline_ = now + config_.connectTimeout;
    update(now);
}

void PptpCall::tcpConnected(TimePoint now) {
    if (tcpUp_ || control_.isClosed())
        return;
    tcpUp_ = true;
    connectDeadline_.reset();
    if (started_)
        control_.start(now);
    update(now);
}

void PptpCall::tcpFailed(TimePoint now) {
    connectDeadline_.reset();
    control_.connectionFailed(now);
    update(now);
}

void PptpCall::tcpClosed(TimePoint now) {
    control_.connectionClosed(now);
    update(now);
}

void PptpCall::receiveControl(TimePoint now, ByteView bytes) {
    control_.receive(now, bytes);
    update(now);
}

void PptpCall::receiveGre(TimePoint now, const GrePacket& packet) {
    if (!channel_ || !isUp())
        return;
    const auto frame = channel_->receive(now, packet);
    // An acknowledgement or an empty frame does not prove that PPP gets through, so the
    // first-frame timer keeps running.
    if (!frame || frame->empty())
        return;
    heardPpp_ = true;
    firstFrameDeadline_.reset();
    deliverFrame(now, *frame);
}

void PptpCall::close(TimePoint now) {
    connectDeadline_.reset();
    firstFrameDeadline_.reset();
    control_.close(now);
    update(now);
}

void PptpCall::tick(TimePoint now) {
    if (connectDeadline_ && now >= *connectDeadline_) {
        connectDeadline_.reset();
        control_.connectionFailed(now); // no answer from port 1723: 800
    }
    control_.tick(now);
    if (channel_) {
        // The channel is kept after the call ends, so its acknowledgement is sent only while the
        // call is up.
        if (auto ack = channel_->tick(now); ack && isUp())
            sendGre_(*ack);
    }
    if (firstFrameDeadline_ && now >= *firstFrameDeadline_) {
        firstFrameDeadline_.reset();
        // Kept here because the control connection records no error once a call was established.
        // Set before close(), it also makes isUp() false at once.
        error_ = dial_error::NoPppOverCarrier;
        control_.close(now);
    }
    update(now);
}

Deadline PptpCall::nextDeadline() const {
    Deadline next = earliest(connectDeadline_, control_.nextDeadline());
    next = earliest(next, firstFrameDeadline_);
    if (channel_ && isUp())
        next = earliest(next, channel_->nextDeadline());
    return next;
}

bool PptpCall::sendFrame(ByteView frame) {
    if (!channel_ || !isUp())
        return false;
    sendGre_(channel_->send(frame));
    return true;
}

bool PptpCall::sendFrame(PacketBuffer& frame) {
    if (!channel_ || !isUp())
        return false;
    // The sink is tested first, because a successful send() has already numbered the frame and
    // turned it into a GRE packet. A failed one used no number, so the copying path can number it.
    if (!packetSink_ || !channel_->send(frame))
        return sendFrame(frame.view());
    packetSink_->sendPacket(frame);
    return true;
}

bool PptpCall::isUp() const {
    return control_.isUp() && error_ == 0;
}

bool PptpCall::isClosed() const {
    switch (control_.state()) {
    case PptpState::ClearingCall:
    case PptpState::Stopping:
    case PptpState::Closed:
        return true;
    default:
        // A server's call that was cleared leaves the control connection waiting for the
        // caller's Stop: the call itself is over.
        return wasUp_ && !control_.isUp();
    }
}

void PptpCall::update(TimePoint now) {
    // The channel is made once and never replaced, so numbering cannot restart within a call.
    if (!control_.isUp() || channel_)
        return;
    wasUp_ = true;
    channel_.emplace(control_.peerCallId(), config_.gre);
    channel_->setOwnCallId(control_.localCallId());
    if (!heardPpp_)
        firstFrameDeadline_ = now + config_.firstFrameLimit;
}

} // namespace vantor::tunnel
