/*
 * Negotiates the options of a PPP link and answers the link-level codes that the option automaton
 * leaves to its handler. The automaton resets this object at the start of a round, has it build
 * each request, and reports the peer's Ack, Nak or Reject, which either fixes our half of the
 * agreement or changes what the next request asks. The peer's own requests are judged separately,
 * and their values reach the agreement only with an Ack. Both directions share the magic number
 * and the flags that tell whether authentication was the obstacle.
 */
#include "tunnel/ppp/lcp.h"

#include "tunnel/ppp/ppp_frame.h"

#include <algorithm>

namespace vantor::tunnel {

// The config has to be in place first, because the reset reads its random source, MRU and required
// protocols.
LcpHandler::LcpHandler(LcpConfig config) : config_(std::move(config)) {
    resetNegotiation();
}

// Draws up to 16 times for a number that is neither 0 nor `avoid`, then falls back to 1, or to 2
// when 1 is the one to avoid. The result is therefore nonzero and different from `avoid` in every
// case.
std::uint32_t LcpHandler::newMagic(std::uint32_t avoid) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::uint32_t magic = randomU32(config_.random);
        if (magic != 0 && magic != avoid)
            return magic;
    }
    // A source that keeps repeating itself must not hang the link.
    return avoid == 1 ? 2 : 1;
}

// Uses the agreed number, not the one being requested: before an Ack, or when the peer refused the
// option, these are four zero bytes.
Bytes LcpHandler::echoRequestData() const {
    Bytes data;
    appendU32(data, agreement_.ownMagic);
    return data;
}

// Forgets every concession of the previous round, such as a dropped MRU or a skipped
// authentication protocol, and asks again for what the config wants.
void LcpHandler::resetNegotiation() {
    agreement_ = {};
    authDisagreed_ = false;
    authNaked_ = false;
    requestMru_ = config_.mru != 0;
    ownMru_ = config_.mru;
    requestMagic_ = config_.magicNumber;
    ownMagic_ = newMagic(0);
    authCandidates_ = config_.requiredAuth.inPreferenceOrder();
    authIndex_ = 0;
}

// Runs for every transmission, repeats included, so a request carries the values as they stand
// now, for example a magic number that judgeRequest has just replaced.
PppOptions LcpHandler::buildRequest() {
    PppOptions request;
    if (requestMru_)
        request.push_back(makeOptionU16(lcp::Mru, ownMru_));
    if (authIndex_ < authCandidates_.size())
        request.push_back(
            makeOption(lcp::AuthenticationProtocol, authOptionValue(authCandidates_[authIndex_])));
    if (requestMagic_)
        request.push_back(makeOptionU32(lcp::MagicNumber, ownMagic_));
    return request;
}

// Sorts the options into refused, countered and accepted. One reply has one code, so any refusal
// goes out alone and the counter-proposals wait for the peer's next request. The peer's half
// starts from the defaults because an option left out means its default value.
RequestVerdict LcpHandler::judgeRequest(const PppOptions& request, bool mayNak) {
    PppOptions rejects;
    PppOptions naks;
    PppOptions nakedAsReceived;
    bool authUnacceptable = false;
    LcpAgreement pending = agreement_;
    pending.peerMru = lcp::DefaultMru;
    pending.peerMagic = 0;
    pending.authByPeer = AuthProtocol::None;
    // Keeps the suggestion for a Nak and the option as received for a Reject, since which of the
    // two is sent is known only after the loop.
    const auto nak = [&](const PppOption& received, PppOption suggestion) {
        naks.push_back(std::move(suggestion));
        nakedAsReceived.push_back(received);
    };
    for (const PppOption& option : request) {
        switch (option.type) {
        case lcp::Mru: {
            // An MRU of 500 is countered with 576; 576 and above is taken as it is, with no upper
            // bound.
            const auto mru = optionU16(option);
            if (!mru)
                rejects.push_back(option);
            else if (*mru < lcp::MinimumMru)
                nak(option, makeOptionU16(lcp::Mru, lcp::MinimumMru));
            else
                pending.peerMru = *mru;
            break;
        }
        case lcp::Accm:
            if (option.data.size() != 4)
                rejects.push_back(option);
            break;
        case lcp::AuthenticationProtocol: {
            if (config_.acceptedAuth.empty()) {
                // We have nothing to authenticate with: the peer must do without.
                rejects.push_back(option);
                break;
            }
            const auto protocol = authProtocolFromOption(option.data);
            if (protocol && config_.acceptedAuth.contains(*protocol)) {
                pending.authByPeer = *protocol;
            } else {
                authUnacceptable = true;
                nak(option, makeOption(lcp::AuthenticationProtocol,
                                       authOptionValue(config_.acceptedAuth.strongest())));
            }
            break;
        }
        case lcp::MagicNumber: {
            const auto magic = optionU32(option);
            if (!magic) {
                rejects.push_back(option);
            } else if (*magic == 0 || (requestMagic_ && *magic == ownMagic_)) {
                // Zero is invalid; our own number back suggests a looped-back line. Both sides
                // pick new numbers, so a real peer soon differs (RFC 1661 section 6.4).
                if (*magic != 0)
                    ownMagic_ = newMagic(*magic);
                // Our own number may have been renewed just above, so the suggestion is drawn to
                // differ from the current one.
                nak(option, makeOptionU32(lcp::MagicNumber, newMagic(ownMagic_)));
            } else {
                pending.peerMagic = *magic;
            }
            break;
        }
        case lcp::ProtocolFieldCompression:
        case lcp::AddressControlCompression:
            if (!option.data.empty())
                rejects.push_back(option);
            break;
        default:
            rejects.push_back(option);
            break;
        }
    }
    // Follows the latest request alone: a later one without an unsuitable protocol clears it
    // again.
    authNaked_ = authUnacceptable;
    if (!rejects.empty())
        return {RequestVerdict::Reject, rejects};
    if (!naks.empty()) {
        if (mayNak)
            return {RequestVerdict::Nak, naks};
        // An authentication demand we cannot meet ends the negotiation once Naks are used up;
        // other countered options are merely refused.
        if (authUnacceptable) {
            authDisagreed_ = true;
            return {RequestVerdict::GiveUp, {}};
        }
        return {RequestVerdict::Reject, nakedAsReceived};
    }
    // Only the peer's three fields are copied, and only here, so a request that was not acked
    // leaves the agreement untouched.
    agreement_.peerMru = pending.peerMru;
    agreement_.peerMagic = pending.peerMagic;
    agreement_.authByPeer = pending.authByPeer;
    return {RequestVerdict::Ack, {}};
}

// Takes the values from the acked options, not from the members, because ownMagic_ may have
// changed since that request was sent. An option missing from the request falls back to its
// default.
bool LcpHandler::requestAcked(const PppOptions& request) {
    agreement_.ownMru = lcp::DefaultMru;
    agreement_.ownMagic = 0;
    agreement_.authOfPeer = AuthProtocol::None;
    for (const PppOption& option : request) {
        switch (option.type) {
        case lcp::Mru:
            agreement_.ownMru = optionU16(option).value_or(lcp::DefaultMru);
            break;
        case lcp::MagicNumber:
            agreement_.ownMagic = optionU32(option).value_or(0);
            break;
        case lcp::AuthenticationProtocol:
            agreement_.authOfPeer =
                authProtocolFromOption(option.data).value_or(AuthProtocol::None);
            break;
        default:
            break;
        }
    }
    return true;
}

bool LcpHandler::requestNaked(const PppOptions& suggestions) {
    for (const PppOption& option : suggestions) {
        switch (option.type) {
        case lcp::Mru: {
            // A usable suggestion goes into the next request, even one above the configured MRU.
            // An unreadable one or one below 576 ends the asking, which leaves the default of
            // 1500.
            const auto mru = optionU16(option);
            if (requestMru_ && mru && *mru >= lcp::MinimumMru)
                ownMru_ = *mru;
            else
                requestMru_ = false;
            break;
        }
        case lcp::MagicNumber:
            ownMagic_ = newMagic(ownMagic_);
            break;
        case lcp::AuthenticationProtocol: {
            if (authIndex_ >= authCandidates_.size())
                break; // a hint for an option we did not ask for
            // Take the peer's suggestion when it is one of ours still ahead in the list;
            // otherwise try our next one. Never go back, so the exchange cannot loop.
            const auto suggested = authProtocolFromOption(option.data);
            const auto found =
                suggested ? std::ranges::find(authCandidates_, *suggested) : authCandidates_.end();
            const auto index = static_cast<std::size_t>(found - authCandidates_.begin());
            // With three candidates and the first on offer, a suggestion of the third moves the
            // index from 0 to 2; a suggestion of the first, or of an unknown protocol, moves it to
            // 1.
            authIndex_ =
                (found != authCandidates_.end() && index > authIndex_) ? index : authIndex_ + 1;
            if (authIndex_ >= authCandidates_.size()) {
                authDisagreed_ = true;
                return false;
            }
            break;
        }
        default:
            break;
        }
    }
    return true;
}

bool LcpHandler::requestRejected(const PppOptions& rejected) {
    for (const PppOption& option : rejected) {
        switch (option.type) {
        case lcp::Mru:
            requestMru_ = false;
            break;
        case lcp::MagicNumber:
            // Later requests omit the option, so their Ack sets the agreed number to 0 and the
            // loop checks on our own number no longer apply.
            requestMagic_ = false;
            break;
        case lcp::AuthenticationProtocol:
            // A peer that refuses to authenticate cannot be let in.
            authDisagreed_ = true;
            return false;
        default:
            break;
        }
    }
    return true;
}

ExtraCodeResult LcpHandler::handleExtraCode(const ControlPacket& packet, bool opened) {
    switch (packet.code) {
    case ppp::EchoRequest: {
        ExtraCodeResult result{ExtraCodeResult::Handled, std::nullopt};
        // Handled without a reply makes the automaton drop the packet silently; fewer than 4 bytes
        // cannot hold a magic number.
        if (!opened || packet.data.size() < 4)
            return result;
        const std::uint32_t magic = readU32(packet.data.data());
        if (agreement_.ownMagic != 0 && magic == agreement_.ownMagic)
            return result; // our own request came back: a looped line, not a peer
        // The reply has the length of the request: our number replaces the peer's first four bytes
        // and the rest is echoed unchanged.
        ExtraCodeReply reply{ppp::EchoReply, {}};
        appendU32(reply.data, agreement_.ownMagic);
        appendBytes(reply.data, packet.data.subspan(4));
        result.reply = std::move(reply);
        return result;
    }
    case ppp::EchoReply:
        if (opened && onEchoReply)
            onEchoReply(packet.identifier);
        return {ExtraCodeResult::Handled, std::nullopt};
    case ppp::DiscardRequest:
        return {ExtraCodeResult::Handled, std::nullopt};
    case ppp::ProtocolReject: {
        if (packet.data.size() < 2)
            return {ExtraCodeResult::Handled, std::nullopt};
        const std::uint16_t protocol = readU16(packet.data.data());
        if (protocol == ppp::Lcp)
            return {ExtraCodeResult::RejectFatal, std::nullopt};
        if (onProtocolRejected)
            onProtocolRejected(protocol);
        return {ExtraCodeResult::RejectPermitted, std::nullopt};
    }
    default:
        return {};
    }
}

} // namespace vantor::tunnel
