/*
 * Takes one PPP link through its phases by joining LCP, authentication, IPCP and the echo
 * keepalive. Frames and clock ticks go to the state machines, which answer through layerUp,
 * layerDown and layerFinished: LCP coming up starts authentication, its success starts IPCP, and
 * IPCP coming up opens the link. Those callbacks carry no time, so the entry points store theirs
 * in now_ first. A failure found during an event only sets closeRequested_, and runDeferred closes
 * LCP at the end of that event.
 */
#include "tunnel/ppp_link.h"

#include "tunnel/dial_error.h"
#include "tunnel/ppp_frame.h"

namespace vantor::tunnel {

const char* pppPhaseName(PppPhase phase) {
    switch (phase) {
    case PppPhase::Dead:
        return "dead";
    case PppPhase::Establish:
        return "establish";
    case PppPhase::Authenticate:
        return "authenticate";
    case PppPhase::Network:
        return "network";
    case PppPhase::Opened:
        return "opened";
    case PppPhase::Terminate:
        return "terminate";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// The handlers and automatons are built from config_, not from the moved-from parameter, which
// relies on config_ being declared before them.
PppLink::PppLink(PppLinkConfig config, FrameSink sendFrame)
    : config_(std::move(config)), sendFrame_(std::move(sendFrame)), lcpHandler_(config_.lcp),
      ipcpHandler_(config_.ipcp), lcp_(ppp::Lcp, lcpHandler_, *this, config_.limits),
      ipcp_(ppp::Ipcp, ipcpHandler_, *this, config_.limits), echo_(config_.echo) {
    // A peer refusing IPCP leaves nothing to carry. The close waits until LCP has finished
    // handling the packet that said so.
    lcpHandler_.onProtocolRejected = [this](std::uint16_t protocol) {
        if (protocol == ppp::Ipcp && !wasOpened_) {
            fail(dial_error::IpcpFailed);
            closeRequested_ = true;
        }
    };
}

PppLink::~PppLink() = default;

void PppLink::lowerUp(TimePoint now) {
    now_ = now;
    enter(PppPhase::Establish);
    // Opening LCP while its lower layer still counts as down only arms it; the up that follows
    // starts the negotiation.
    lcp_.open(now);
    lcp_.up(now);
    runDeferred();
}

void PppLink::lowerDown(TimePoint now) {
    now_ = now;
    // A peer that hangs up while the authentication protocol is still disputed has found
    // none it accepts.
    if (phase_ == PppPhase::Establish && lcpHandler_.authDisagreed())
        fail(dial_error::NoCommonAuthProtocol);
    echo_.stop();
    ipcp_.down(now);
    // Down comes before close: with the carrier gone, the close has no Terminate-Request to send
    // or answer to wait for.
    lcp_.down(now);
    lcp_.close(now);
    enter(PppPhase::Dead);
}

// The phase follows the state LCP reaches: Closing still waits for the peer's answer, while Closed
// and Initial have nothing left to wait for.
void PppLink::close(TimePoint now) {
    now_ = now;
    lcp_.close(now);
    if (lcp_.state() == AutomatonState::Closing)
        enter(PppPhase::Terminate);
    else if (lcp_.state() == AutomatonState::Closed || lcp_.state() == AutomatonState::Initial)
        enter(PppPhase::Dead);
}

void PppLink::receiveFrame(TimePoint now, ByteView bytes) {
    now_ = now;
    const auto frame = decodePppFrame(bytes);
    if (!frame)
        return;
    // Any frame that decodes counts as a sign of life, not just an Echo-Reply, even one whose
    // protocol is rejected below.
    echo_.heard(now);
    switch (frame->protocol) {
    case ppp::Lcp:
        lcp_.receive(now, frame->payload);
        break;
    case ppp::Pap:
    case ppp::Chap:
        // After the verdict an exchange still answers repeats of the peer's last packet.
        if (authenticatee_)
            authenticatee_->receive(now, frame->payload);
        // Both directions can authenticate at once, so the same packet is offered to each exchange
        // that exists.
        if (authenticator_)
            authenticator_->receive(now, frame->payload);
        // Outside the Authenticate phase this does nothing, so a repeat arriving after the verdict
        // can't start IPCP again.
        checkAuthentication();
        break;
    case ppp::Ipcp:
        // Network-layer packets before the network phase are silently discarded.
        if (phase_ == PppPhase::Network || phase_ == PppPhase::Opened)
            ipcp_.receive(now, frame->payload);
        break;
    case ppp::Ipv4:
        if (phase_ == PppPhase::Opened && onIpPacket)
            onIpPacket(frame->payload);
        break;
    default:
        rejectProtocol(frame->protocol, frame->payload);
        break;
    }
    runDeferred();
}

void PppLink::rejectProtocol(std::uint16_t protocol, ByteView payload) {
    // Protocol-Reject may be sent only while LCP is opened; before that the frame is dropped
    // without an answer.
    if (!lcp_.isOpened())
        return;
    Bytes data;
    appendU16(data, protocol);
    // Keeps the reject within the peer's MRU by cutting the copied payload: an MRU of 1500 leaves
    // room for 1492 bytes, and one of 8 or less for none instead of wrapping.
    const std::size_t room = lcpAgreement().peerMru > 8 ? lcpAgreement().peerMru - 8u : 0u;
    appendBytes(data, payload.first(std::min(payload.size(), room)));
    lcp_.sendPacket(ppp::ProtocolReject, data);
}

void PppLink::tick(TimePoint now) {
    now_ = now;
    lcp_.tick(now);
    ipcp_.tick(now);
    if (authenticatee_)
        authenticatee_->tick(now);
    if (authenticator_)
        authenticator_->tick(now);
    // Ticking an exchange can change its status without a packet arriving, so the verdict is read
    // here as well.
    checkAuthentication();
    switch (echo_.tick(now)) {
    case Keepalive::Action::Probe:
        lcp_.sendPacket(ppp::EchoRequest, lcpHandler_.echoRequestData());
        break;
    case Keepalive::Action::PeerGone:
        // The peer is silent: stop carrying traffic and end the link.
        closeRequested_ = true;
        break;
    case Keepalive::Action::None:
        break;
    }
    runDeferred();
}

// Covers the same parts that tick steps. A timer missing here would be served late by a caller
// that sleeps until this deadline.
Deadline PppLink::nextDeadline() const {
    Deadline next = earliest(lcp_.nextDeadline(), ipcp_.nextDeadline());
    if (authenticatee_)
        next = earliest(next, authenticatee_->nextDeadline());
    if (authenticator_)
        next = earliest(next, authenticator_->nextDeadline());
    return earliest(next, echo_.nextDeadline());
}

bool PppLink::sendIp(ByteView packet) {
    if (phase_ != PppPhase::Opened)
        return false;
    sendFrame_(encodePppFrame(ppp::Ipv4, packet));
    return true;
}

// Empty when this side doesn't authenticate the peer.
std::string PppLink::peerName() const {
    return authenticator_ ? authenticator_->result().peerName : std::string();
}

void PppLink::sendControl(std::uint16_t protocol, const Bytes& packet) {
    sendFrame_(encodePppFrame(protocol, packet));
}

void PppLink::layerUp(std::uint16_t protocol) {
    if (protocol == ppp::Lcp) {
        // The keepalive starts with LCP rather than with the open link, so a peer that goes silent
        // during authentication or IPCP is noticed too.
        echo_.start(now_);
        startAuthentication();
    } else if (protocol == ppp::Ipcp) {
        // Set before the phase changes, so onPhase already sees it. It stays set for the life of
        // the object, and fail records nothing from then on.
        wasOpened_ = true;
        enter(PppPhase::Opened);
    }
}

void PppLink::layerDown(std::uint16_t protocol) {
    if (protocol == ppp::Lcp) {
        // Saved before enter overwrites it, because layerFinished needs to know how far the link
        // had come.
        phaseAtLcpDown_ = phase_;
        echo_.stop();
        ipcp_.down(now_);
        // Down alone would leave IPCP waiting to resume. Closing it as well lets startNetwork open
        // it afresh if LCP comes up again.
        ipcp_.close(now_);
        enter(PppPhase::Terminate);
    } else if (protocol == ppp::Ipcp && phase_ == PppPhase::Opened) {
        // LCP is still up, so the link only falls back a phase: sendIp returns false until IPCP
        // comes up again.
        enter(PppPhase::Network);
    }
}

void PppLink::layerFinished(std::uint16_t protocol, FinishCause cause) {
    if (protocol == ppp::Ipcp) {
        // A close from this side, such as the one in layerDown, is no failure. Any other end of
        // IPCP takes the whole link down.
        if (cause != FinishCause::ClosedLocally) {
            fail(dial_error::IpcpFailed);
            closeRequested_ = true;
        }
        return;
    }
    if (!wasOpened_) {
        switch (cause) {
        // If LCP never came up, phaseAtLcpDown_ is still Dead and the last branch below applies.
        case FinishCause::PeerTerminated:
            // A peer that ends the link while we authenticate has refused us.
            if (phaseAtLcpDown_ == PppPhase::Authenticate)
                fail(dial_error::AuthenticationRefused);
            else if (phaseAtLcpDown_ == PppPhase::Network)
                fail(dial_error::IpcpFailed);
            else
                fail(dial_error::LcpNotConverging);
            break;
        case FinishCause::NoReply:
        case FinishCause::NotConverging:
        case FinishCause::PeerRejected:
            fail(lcpHandler_.authDisagreed() ? dial_error::NoCommonAuthProtocol
                                             : dial_error::LcpNotConverging);
            break;
        case FinishCause::ClosedLocally:
        case FinishCause::None:
            break;
        }
    }
    echo_.stop();
    enter(PppPhase::Dead);
}

void PppLink::startAuthentication() {
    const LcpAgreement& agreed = lcpHandler_.agreement();
    const auto send = [this](std::uint16_t protocol, const Bytes& packet) {
        sendFrame_(encodePppFrame(protocol, packet));
    };
    // LCP can come up more than once. Old exchanges go first, so an earlier success can't count
    // for the new negotiation.
    authenticatee_.reset();
    authenticator_.reset();
    if (agreed.authByPeer != AuthProtocol::None)
        authenticatee_ = makeAuthenticatee(agreed.authByPeer, config_.credentials, send,
                                           config_.random, config_.auth);
    if (agreed.authOfPeer != AuthProtocol::None)
        authenticator_ = makeAuthenticator(agreed.authOfPeer, config_.hostName, config_.lookup,
                                           send, config_.random, config_.auth);
    // Neither side asked for authentication, so the link skips that phase.
    if (!authenticatee_ && !authenticator_) {
        startNetwork();
        return;
    }
    // Entered before the exchanges start, since checkAuthentication acts only in this phase.
    enter(PppPhase::Authenticate);
    if (authenticator_)
        authenticator_->start(now_);
    if (authenticatee_)
        authenticatee_->start(now_);
}

void PppLink::checkAuthentication() {
    if (phase_ != PppPhase::Authenticate)
        return;
    bool done = true;
    for (const AuthExchange* exchange : {authenticatee_.get(), authenticator_.get()}) {
        if (!exchange)
            continue;
        const AuthResult& result = exchange->result();
        // One failure decides at once, without waiting for the other direction. An exchange that
        // gives no error code of its own counts as refused.
        if (result.status == AuthStatus::Failed) {
            fail(result.error != 0 ? result.error : dial_error::AuthenticationRefused);
            closeRequested_ = true;
            return;
        }
        done = done && result.status == AuthStatus::Succeeded;
    }
    // Each exchange present must have succeeded: with one done and the other pending, done is
    // false and the link stays in Authenticate.
    if (done)
        startNetwork();
}

void PppLink::startNetwork() {
    enter(PppPhase::Network);
    ipcp_.open(now_);
    ipcp_.up(now_);
}

void PppLink::fail(int error) {
    // Only the first reason counts, and only for a link that never opened: a drop later is a
    // disconnection, not a failed dial.
    if (error_ == 0 && !wasOpened_)
        error_ = error;
}

void PppLink::enter(PppPhase phase) {
    // Entering the current phase again is silent, so onPhase hears only real changes; phase_ is
    // set first, so phase() agrees with the callback.
    if (phase_ == phase)
        return;
    phase_ = phase;
    if (onPhase)
        onPhase(phase);
}

void PppLink::runDeferred() {
    if (!closeRequested_)
        return;
    // Cleared before the close, so one request leads to one close, and a request raised while
    // closing is kept for the next event.
    closeRequested_ = false;
    close(now_);
}

} // namespace vantor::tunnel
