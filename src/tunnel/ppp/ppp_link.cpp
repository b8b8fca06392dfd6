#include "tunnel/ppp/ppp_link.h"

#include "tunnel/base/dial_error.h"
#include "tunnel/ppp/ppp_frame.h"

namespace vantor::tunnel {

namespace {
// The largest MPPE packet a frame can carry; its clear text is never longer.
constexpr std::size_t ClearTextSpace = 65536;
} // namespace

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
    return "?";
}

PppLink::PppLink(PppLinkConfig config, FrameSink sendFrame)
    : config_(std::move(config)), sendFrame_(std::move(sendFrame)), lcpHandler_(config_.lcp),
      ipcpHandler_(config_.ipcp), lcp_(ppp::Lcp, lcpHandler_, *this, config_.limits),
      ipcp_(ppp::Ipcp, ipcpHandler_, *this, config_.limits), ccpHandler_(config_.ccp),
      ccp_(ppp::Ccp, ccpHandler_, *this, config_.limits), echo_(config_.echo) {
    // A peer refusing IPCP leaves nothing to carry. The close waits until LCP has finished
    // handling the packet that said so.
    lcpHandler_.onProtocolRejected = [this](std::uint16_t protocol) {
        if (protocol == ppp::Ipcp && !wasOpened_) {
            fail(dial_error::IpcpFailed);
            closeRequested_ = true;
        } else if (protocol == ppp::Ccp && ccpRunning_) {
            // A peer without CCP: the automaton stops here and reports it finished.
            ccp_.down(now_);
            ccp_.close(now_);
        }
    };
    ccpHandler_.onResetRequest = [this] {
        if (encoder_)
            encoder_->resetRequested();
    };
}

PppLink::~PppLink() = default;

void PppLink::lowerUp(TimePoint now) {
    now_ = now;
    enter(PppPhase::Establish);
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
    ccp_.down(now);
    lcp_.down(now);
    lcp_.close(now);
    enter(PppPhase::Dead);
}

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
    if (echo_.heard(now))
        ++peerChecksAnswered_;
    switch (frame->protocol) {
    case ppp::Lcp:
        lcp_.receive(now, frame->payload);
        break;
    case ppp::Pap:
    case ppp::Chap:
        // After the verdict an exchange still answers repeats of the peer's last packet.
        if (authenticatee_)
            authenticatee_->receive(now, frame->payload);
        if (authenticator_)
            authenticator_->receive(now, frame->payload);
        checkAuthentication();
        break;
    case ppp::Ipcp:
        // Network-layer packets before the network phase are silently discarded.
        if (phase_ == PppPhase::Network || phase_ == PppPhase::Opened)
            ipcp_.receive(now, frame->payload);
        break;
    case ppp::Ccp:
        if (phase_ == PppPhase::Network || phase_ == PppPhase::Opened) {
            if (ccpRunning_)
                ccp_.receive(now, frame->payload);
            else
                rejectProtocol(frame->protocol, frame->payload);
        }
        break;
    case ppp::CompressedDatagram:
        if (decoder_)
            receiveEncrypted(frame->payload);
        else if (!ccpRunning_)
            rejectProtocol(frame->protocol, frame->payload);
        break;
    case ppp::Ipv4:
        // Once the peer encrypts, a clear packet is not from the peer.
        if (phase_ == PppPhase::Opened && takesIp() && !receiveAgreed_)
            deliverIp(frame->payload);
        break;
    default:
        rejectProtocol(frame->protocol, frame->payload);
        break;
    }
    runDeferred();
}

void PppLink::rejectProtocol(std::uint16_t protocol, ByteView payload) {
    if (!lcp_.isOpened())
        return;
    Bytes data;
    appendU16(data, protocol);
    const std::size_t room = lcpAgreement().peerMru > 8 ? lcpAgreement().peerMru - 8u : 0u;
    appendBytes(data, payload.first(std::min(payload.size(), room)));
    lcp_.sendPacket(ppp::ProtocolReject, data);
}

void PppLink::tick(TimePoint now) {
    now_ = now;
    lcp_.tick(now);
    ipcp_.tick(now);
    ccp_.tick(now);
    if (authenticatee_)
        authenticatee_->tick(now);
    if (authenticator_)
        authenticator_->tick(now);
    checkAuthentication();
    switch (echo_.tick(now)) {
    case Keepalive::Action::Probe:
        lcp_.sendPacket(ppp::EchoRequest, lcpHandler_.echoRequestData());
        break;
    case Keepalive::Action::PeerGone:
        // The peer is silent: stop carrying traffic and end the link. It gets a Terminate-Request
        // for form's sake, but waiting for its answer would only keep a dead link up for the
        // terminate timer's round.
        closeRequested_ = true;
        peerGone_ = true;
        break;
    case Keepalive::Action::None:
        break;
    }
    runDeferred();
}

void PppLink::checkPeer(TimePoint now) {
    if (phase_ != PppPhase::Opened || !echo_.nextDeadline() || echo_.checking())
        return;
    ++peerChecks_;
    echo_.check(now);
    tick(now);
}

Deadline PppLink::nextDeadline() const {
    Deadline next = earliest(lcp_.nextDeadline(), ipcp_.nextDeadline());
    next = earliest(next, ccp_.nextDeadline());
    if (authenticatee_)
        next = earliest(next, authenticatee_->nextDeadline());
    if (authenticator_)
        next = earliest(next, authenticator_->nextDeadline());
    return earliest(next, echo_.nextDeadline());
}

bool PppLink::sendIp(ByteView packet) {
    if (phase_ != PppPhase::Opened)
        return false;
    if (encoder_) {
        sendFrame_(encodePppFrame(ppp::CompressedDatagram, encoder_->encrypt(ppp::Ipv4, packet)));
        return true;
    }
    // Encryption that was agreed, or is required, is never dropped for clear text.
    if (sendAgreed_ || encryptionRequired(config_.ccp.policy))
        return false;
    sendFrame_(encodePppFrame(ppp::Ipv4, packet));
    return true;
}

bool PppLink::frameIp(PacketBuffer& packet) {
    if (phase_ != PppPhase::Opened)
        return false;
    if (encoder_)
        return encoder_->encrypt(ppp::Ipv4, packet) &&
               prependPppHeader(packet, ppp::CompressedDatagram);
    if (sendAgreed_ || encryptionRequired(config_.ccp.policy))
        return false;
    return prependPppHeader(packet, ppp::Ipv4);
}

std::string PppLink::peerName() const {
    return authenticator_ ? authenticator_->result().peerName : std::string();
}

void PppLink::sendControl(std::uint16_t protocol, const Bytes& packet) {
    sendFrame_(encodePppFrame(protocol, packet));
}

void PppLink::layerUp(std::uint16_t protocol) {
    if (protocol == ppp::Lcp) {
        startAuthentication();
    } else if (protocol == ppp::Ipcp) {
        ipcpUp_ = true;
        openIfReady();
    } else if (protocol == ppp::Ccp) {
        encryptionUp();
    }
}

void PppLink::layerDown(std::uint16_t protocol) {
    if (protocol == ppp::Lcp) {
        phaseAtLcpDown_ = phase_;
        echo_.stop();
        ipcpUp_ = false;
        ipcp_.down(now_);
        ipcp_.close(now_);
        enter(PppPhase::Terminate);
        ccp_.down(now_);
        ccp_.close(now_);
    } else if (protocol == ppp::Ipcp) {
        ipcpUp_ = false;
        if (phase_ == PppPhase::Opened)
            enter(PppPhase::Network);
    } else if (protocol == ppp::Ccp) {
        // Renegotiating: nothing goes out until CCP is up again with fresh keys.
        encoder_.reset();
        decoder_.reset();
    }
}

void PppLink::layerFinished(std::uint16_t protocol, FinishCause cause) {
    if (protocol == ppp::Ccp) {
        encryptionEnded();
        return;
    }
    if (protocol == ppp::Ipcp) {
        if (cause != FinishCause::ClosedLocally) {
            fail(dial_error::IpcpFailed);
            closeRequested_ = true;
        }
        return;
    }
    if (!wasOpened_) {
        switch (cause) {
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
    authenticatee_.reset();
    authenticator_.reset();
    if (agreed.authByPeer != AuthProtocol::None)
        authenticatee_ = makeAuthenticatee(agreed.authByPeer, config_.credentials, send,
                                           config_.random, config_.auth);
    if (agreed.authOfPeer != AuthProtocol::None)
        authenticator_ = makeAuthenticator(agreed.authOfPeer, config_.hostName, config_.lookup,
                                           send, config_.random, config_.auth, config_.checkRunner);
    if (!authenticatee_ && !authenticator_) {
        startNetwork();
        return;
    }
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
        if (result.status == AuthStatus::Failed) {
            fail(result.error != 0 ? result.error : dial_error::AuthenticationRefused);
            closeRequested_ = true;
            return;
        }
        done = done && result.status == AuthStatus::Succeeded;
    }
    if (done)
        startNetwork();
}

void PppLink::startNetwork() {
    startEncryption();
    if (closeRequested_)
        return;
    enter(PppPhase::Network);
    if (ccpRunning_) {
        ccp_.open(now_);
        ccp_.up(now_);
    }
    ipcp_.open(now_);
    ipcp_.up(now_);
}

std::optional<MppeMasterKey> PppLink::linkMasterKey(bool& isServer) const {
    if (authenticator_ && authenticator_->result().mppeMasterKey) {
        isServer = true;
        return authenticator_->result().mppeMasterKey;
    }
    if (authenticatee_ && authenticatee_->result().mppeMasterKey) {
        isServer = false;
        return authenticatee_->result().mppeMasterKey;
    }
    return std::nullopt;
}

void PppLink::startEncryption() {
    encoder_.reset();
    decoder_.reset();
    sendAgreed_ = false;
    receiveAgreed_ = false;
    ccpRunning_ = false;
    ccpSettled_ = true;
    if (config_.ccp.policy == EncryptionPolicy::None)
        return;
    bool isServer = false;
    if (!linkMasterKey(isServer)) {
        // MPPE keys come only from MS-CHAPv2; any other authentication leaves none.
        if (encryptionRequired(config_.ccp.policy)) {
            fail(dial_error::EncryptionRefused);
            closeRequested_ = true;
        }
        return;
    }
    ccpRunning_ = true;
    ccpSettled_ = false;
}

void PppLink::encryptionUp() {
    const CcpAgreement& agreed = ccpHandler_.agreement();
    const auto strong = [](const std::optional<MppeOptions>& options) {
        return options && options->strength == MppeStrength::Bits128;
    };
    bool isServer = false;
    const auto master = linkMasterKey(isServer);
    const bool bothWays = agreed.send && agreed.receive;
    if (!master ||
        (config_.ccp.policy == EncryptionPolicy::Require &&
         !(strong(agreed.send) && strong(agreed.receive))) ||
        (config_.ccp.policy == EncryptionPolicy::RequireAny && !bothWays)) {
        fail(dial_error::EncryptionRefused);
        closeRequested_ = true;
        return;
    }
    if (agreed.send)
        encoder_ = std::make_unique<MppeEncoder>(
            vantor::tunnel::mppeStartKey(*master, true, isServer), *agreed.send);
    if (agreed.receive) {
        decoder_ = std::make_unique<MppeDecoder>(
            vantor::tunnel::mppeStartKey(*master, false, isServer), *agreed.receive);
        if (!clearText_)
            clearText_ = std::make_unique_for_overwrite<std::uint8_t[]>(ClearTextSpace);
    }
    sendAgreed_ = sendAgreed_ || agreed.send;
    receiveAgreed_ = receiveAgreed_ || agreed.receive;
    lastResetRequest_.reset();
    ccpSettled_ = true;
    openIfReady();
}

void PppLink::encryptionEnded() {
    encoder_.reset();
    decoder_.reset();
    if (phase_ == PppPhase::Terminate || phase_ == PppPhase::Dead)
        return;
    ccpRunning_ = false;
    // Required encryption, or encryption that was on, never gives way to clear text.
    if (encryptionRequired(config_.ccp.policy) || sendAgreed_ || receiveAgreed_) {
        fail(dial_error::EncryptionRefused);
        closeRequested_ = true;
        return;
    }
    ccpSettled_ = true;
    openIfReady();
}

void PppLink::openIfReady() {
    if (phase_ != PppPhase::Network || !ipcpUp_ || !ccpSettled_)
        return;
    wasOpened_ = true;
    // Echoes start only now. Until both ends are open, authentication and the network
    // protocols watch the peer with their own timers; an Echo-Request sent earlier may meet a
    // peer whose LCP is not open yet (our Configure-Ack was lost), which discards it until its
    // restart timer fires, so a keepalive shorter than that timer would end a healthy link.
    if (!echo_.nextDeadline())
        echo_.start(now_);
    enter(PppPhase::Opened);
}

void PppLink::receiveEncrypted(ByteView payload) {
    const MppeDecryptedView result =
        decoder_->decryptInto(payload, std::span(clearText_.get(), ClearTextSpace));
    if (result.status == MppeDecrypted::LostSync)
        lastResetRequest_.reset();
    if (result.status == MppeDecrypted::LostSync ||
        (result.status == MppeDecrypted::Dropped && decoder_->discarding())) {
        // Ask the peer to flush; asked again now and then in case the request was lost.
        if (!lastResetRequest_ || now_ - *lastResetRequest_ >= config_.limits.restartInterval) {
            ccp_.sendPacket(ccp::ResetRequest, {});
            lastResetRequest_ = now_;
        }
        return;
    }
    if (result.status == MppeDecrypted::Ok && result.protocol == ppp::Ipv4 &&
        phase_ == PppPhase::Opened && takesIp())
        deliverIp(result.payload);
}

void PppLink::fail(int error) {
    // Only the first reason counts, and only for a link that never opened: a drop later is a
    // disconnection, not a failed dial.
    if (error_ == 0 && !wasOpened_)
        error_ = error;
}

void PppLink::enter(PppPhase phase) {
    if (phase_ == phase)
        return;
    phase_ = phase;
    if (onPhase)
        onPhase(phase);
}

void PppLink::runDeferred() {
    if (!closeRequested_)
        return;
    closeRequested_ = false;
    close(now_);
    if (peerGone_) {
        peerGone_ = false;
        lowerDown(now_);
    }
}

} // namespace vantor::tunnel
