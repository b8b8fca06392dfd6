/*
 * Runs the state machine by which a PPP control protocol agrees on its options with the peer,
 * after RFC 1661. Layer events, received packets and the passing of time drive it; each picks its
 * action by the current state, leaves the meaning of options to the handler and sends and reports
 * through the observer. At most one configure request is in flight, known by its identifier and
 * exact bytes. A single deadline and restart count serve both configure and terminate requests,
 * and the owner has to call tick for them to have effect.
 */
#include "tunnel/ppp/option_automaton.h"

#include <algorithm>

namespace vantor::tunnel {

namespace {

// Names the states that wait for the peer. enter() drops the deadline for the others, so a layer
// that is open or at rest has no timeout.
bool runsRestartTimer(AutomatonState state) {
    switch (state) {
    case AutomatonState::Closing:
    case AutomatonState::Stopping:
    case AutomatonState::RequestSent:
    case AutomatonState::AckReceived:
    case AutomatonState::AckSent:
        return true;
    default:
        return false;
    }
}

// A Code-Reject carries the rejected packet, cut to a size every peer accepts.
constexpr std::size_t maxRejectedBytes = 1000;

} // namespace

const char* automatonStateName(AutomatonState state) {
    switch (state) {
    case AutomatonState::Initial:
        return "Initial";
    case AutomatonState::Starting:
        return "Starting";
    case AutomatonState::Closed:
        return "Closed";
    case AutomatonState::Stopped:
        return "Stopped";
    case AutomatonState::Closing:
        return "Closing";
    case AutomatonState::Stopping:
        return "Stopping";
    case AutomatonState::RequestSent:
        return "Req-Sent";
    case AutomatonState::AckReceived:
        return "Ack-Rcvd";
    case AutomatonState::AckSent:
        return "Ack-Sent";
    case AutomatonState::Opened:
        return "Opened";
    }
    return "?";
}

OptionAutomaton::OptionAutomaton(std::uint16_t protocol, OptionHandler& handler,
                                 AutomatonObserver& observer, AutomatonLimits limits)
    : protocol_(protocol), handler_(handler), observer_(observer), limits_(limits) {}

void OptionAutomaton::up(TimePoint now) {
    switch (state_) {
    case AutomatonState::Initial:
        enter(AutomatonState::Closed);
        break;
    case AutomatonState::Starting:
        // The handler is reset before the request is built, since buildRequest reads the state the
        // reset prepares. The count is set before sending because each send takes one off it.
        beginNegotiation();
        enter(AutomatonState::RequestSent);
        initializeRestartCount(limits_.maxConfigure);
        sendConfigureRequest(now);
        break;
    default:
        break;
    }
}

// Sends nothing, as the lower layer is gone. States in which the layer is still wanted fall back
// to Starting, so the next up() negotiates from scratch; Closed and Closing fall back to Initial
// and wait for open().
void OptionAutomaton::down(TimePoint) {
    switch (state_) {
    case AutomatonState::Closed:
    case AutomatonState::Closing:
        enter(AutomatonState::Initial);
        break;
    case AutomatonState::Stopped:
        enter(AutomatonState::Starting);
        // Stopped was entered with a layerFinished report, so the observer is told that the lower
        // layer is needed again.
        thisLayerStarted();
        break;
    case AutomatonState::Stopping:
    case AutomatonState::RequestSent:
    case AutomatonState::AckReceived:
    case AutomatonState::AckSent:
        enter(AutomatonState::Starting);
        break;
    case AutomatonState::Opened:
        enter(AutomatonState::Starting);
        thisLayerDown();
        break;
    default:
        break;
    }
}

void OptionAutomaton::open(TimePoint now) {
    switch (state_) {
    case AutomatonState::Initial:
        cause_ = FinishCause::None;
        enter(AutomatonState::Starting);
        thisLayerStarted();
        break;
    case AutomatonState::Closed:
        beginNegotiation();
        enter(AutomatonState::RequestSent);
        initializeRestartCount(limits_.maxConfigure);
        sendConfigureRequest(now);
        break;
    case AutomatonState::Closing:
        // The terminate exchange under way runs to its end but now comes to rest in Stopped, where
        // a request from the peer can start a new negotiation.
        enter(AutomatonState::Stopping);
        break;
    default:
        break;
    }
}

void OptionAutomaton::close(TimePoint now) {
    switch (state_) {
    case AutomatonState::Starting:
        if (cause_ == FinishCause::None)
            cause_ = FinishCause::ClosedLocally;
        enter(AutomatonState::Initial);
        thisLayerFinished();
        break;
    case AutomatonState::Stopped:
        enter(AutomatonState::Closed);
        break;
    case AutomatonState::Stopping:
        enter(AutomatonState::Closing);
        break;
    case AutomatonState::RequestSent:
    case AutomatonState::AckReceived:
    case AutomatonState::AckSent:
    case AutomatonState::Opened: {
        // A cause set earlier is kept: giveUp() records NotConverging and then calls this method.
        if (cause_ == FinishCause::None)
            cause_ = FinishCause::ClosedLocally;
        // Remembered because enter() overwrites the state, and only an opened layer has a
        // layerDown to report.
        const bool wasOpened = state_ == AutomatonState::Opened;
        enter(AutomatonState::Closing);
        if (wasOpened)
            thisLayerDown();
        initializeRestartCount(limits_.maxTerminate);
        sendTerminateRequest(now);
        break;
    }
    default:
        break;
    }
}

// Handles at most one timeout per call. The count includes the first transmission: with
// maxConfigure at 10, the first request leaves 9, nine repeats bring it to 0, and the next timeout
// ends the attempt after ten requests.
void OptionAutomaton::tick(TimePoint now) {
    if (!deadline_ || now < *deadline_)
        return;
    deadline_.reset();
    if (restartCount_ > 0) {
        switch (state_) {
        case AutomatonState::Closing:
        case AutomatonState::Stopping:
            sendTerminateRequest(now);
            break;
        case AutomatonState::RequestSent:
        case AutomatonState::AckReceived:
            // The repeat is a new request with its own identifier, so the Ack already received no
            // longer counts. In AckSent the state stays, since our Ack of the peer's request still
            // holds.
            enter(AutomatonState::RequestSent);
            sendConfigureRequest(now);
            break;
        case AutomatonState::AckSent:
            sendConfigureRequest(now);
            break;
        default:
            break;
        }
        return;
    }
    switch (state_) {
    case AutomatonState::Closing:
        enter(AutomatonState::Closed);
        thisLayerFinished();
        break;
    case AutomatonState::Stopping:
        enter(AutomatonState::Stopped);
        thisLayerFinished();
        break;
    case AutomatonState::RequestSent:
    case AutomatonState::AckReceived:
    case AutomatonState::AckSent:
        // No answer came to the last request. Closing and Stopping, above, leave the cause as it
        // was when the shutdown began.
        if (cause_ == FinishCause::None)
            cause_ = FinishCause::NoReply;
        enter(AutomatonState::Stopped);
        thisLayerFinished();
        break;
    default:
        break;
    }
}

void OptionAutomaton::receive(TimePoint now, ByteView bytes) {
    const auto packet = decodeControlPacket(bytes);
    // A malformed packet is silently discarded, as is anything before the lower layer is up.
    if (!packet || state_ == AutomatonState::Initial || state_ == AutomatonState::Starting)
        return;
    switch (packet->code) {
    case ppp::ConfigureRequest:
        receiveConfigureRequest(now, *packet);
        return;
    case ppp::ConfigureAck:
        receiveConfigureAck(now, *packet);
        return;
    case ppp::ConfigureNak:
    case ppp::ConfigureReject:
        receiveNakOrReject(now, *packet);
        return;
    case ppp::TerminateRequest:
        receiveTerminateRequest(now, *packet);
        return;
    case ppp::TerminateAck:
        receiveTerminateAck(now);
        return;
    case ppp::CodeReject:
        receiveCodeReject(now, *packet);
        return;
    default:
        break;
    }
    // Codes the automaton does not know go to the handler, which only returns a result; replies
    // and state changes are made here.
    const ExtraCodeResult result = handler_.handleExtraCode(*packet, isOpened());
    switch (result.kind) {
    case ExtraCodeResult::Handled:
        // The reply repeats the identifier of the packet it answers, so the peer can match the
        // two.
        if (result.reply)
            sendReply(result.reply->code, packet->identifier, result.reply->data);
        break;
    case ExtraCodeResult::RejectPermitted:
        rejectPermitted();
        break;
    case ExtraCodeResult::RejectFatal:
        rejectFatal(now);
        break;
    case ExtraCodeResult::Unknown: {
        const std::size_t size = std::min(bytes.size(), maxRejectedBytes);
        // This is a packet of our own, not an answer, and takes a fresh identifier. Of a 1400-byte
        // packet the first 1000 bytes go back.
        sendReply(ppp::CodeReject, nextIdentifier_++, bytes.first(size));
        break;
    }
    }
}

// Judges the peer's request, then moves and answers according to the state it arrived in. While
// closing it is ignored, in Closed it gets a Terminate-Ack, and an undecodable option list is
// dropped without an answer.
void OptionAutomaton::receiveConfigureRequest(TimePoint now, const ControlPacket& packet) {
    switch (state_) {
    case AutomatonState::Closed:
        sendReply(ppp::TerminateAck, packet.identifier, {});
        return;
    case AutomatonState::Closing:
    case AutomatonState::Stopping:
        return;
    default:
        break;
    }
    const auto options = decodeOptions(packet.data);
    if (!options)
        return;
    const AutomatonState before = state_;
    // Here the peer starts the new round. The reset has to come before the judging, or the request
    // would be measured against what is left of the last negotiation.
    if (before == AutomatonState::Stopped)
        beginNegotiation();
    // With maxFailure at 5, the handler may counter five times; after that it has to ack, reject
    // or give up. An Ack sets the count back to 0.
    const RequestVerdict verdict = handler_.judgeRequest(*options, naksSent_ < limits_.maxFailure);
    if (verdict.kind == RequestVerdict::GiveUp) {
        giveUp(now);
        return;
    }
    const bool acceptable = verdict.kind == RequestVerdict::Ack;
    // Kept as a function because its place varies: from Stopped and Opened our own request goes
    // out before the answer, elsewhere the answer follows the state change directly.
    const auto answer = [&] {
        if (acceptable) {
            naksSent_ = 0;
            // The Ack returns the received bytes as they are, since the peer may compare them with
            // what it sent.
            sendReply(ppp::ConfigureAck, packet.identifier, packet.data);
            return;
        }
        if (verdict.kind == RequestVerdict::Nak)
            ++naksSent_;
        sendReply(verdict.kind == RequestVerdict::Nak ? ppp::ConfigureNak : ppp::ConfigureReject,
                  packet.identifier, encodeOptions(verdict.options));
    };
    const AutomatonState next = acceptable ? AutomatonState::AckSent : AutomatonState::RequestSent;
    switch (before) {
    case AutomatonState::Stopped:
        enter(next);
        initializeRestartCount(limits_.maxConfigure);
        sendConfigureRequest(now);
        answer();
        break;
    case AutomatonState::RequestSent:
    case AutomatonState::AckSent:
        enter(next);
        answer();
        break;
    case AutomatonState::AckReceived:
        if (acceptable) {
            enter(AutomatonState::Opened);
            // The Ack is sent before layerUp, so whatever the observer sends from that callback
            // comes after it.
            answer();
            thisLayerUp();
        } else {
            // Our own request is already acked, so the state stays and only the peer has to ask
            // again.
            answer();
        }
        break;
    case AutomatonState::Opened:
        // The peer renegotiates: the layer goes down until both sides agree again.
        enter(next);
        // The handler has judged the new request by now, so its agreement may already hold the
        // peer's new values when the observer hears of layerDown.
        thisLayerDown();
        initializeRestartCount(limits_.maxConfigure);
        sendConfigureRequest(now);
        answer();
        break;
    default:
        break;
    }
}

// Answers or swallows a reply that arrives when no negotiation is running. True means the packet
// is dealt with and the caller must stop.
bool OptionAutomaton::replyWhileDown(const ControlPacket& packet) {
    switch (state_) {
    case AutomatonState::Closed:
    case AutomatonState::Stopped:
        sendReply(ppp::TerminateAck, packet.identifier, {});
        return true;
    case AutomatonState::Closing:
    case AutomatonState::Stopping:
        return true;
    default:
        return false;
    }
}

// The handler is not reset, so the concessions of the earlier negotiation carry over into the new
// request.
void OptionAutomaton::renegotiateFromOpened(TimePoint now) {
    enter(AutomatonState::RequestSent);
    thisLayerDown();
    initializeRestartCount(limits_.maxConfigure);
    sendConfigureRequest(now);
}

void OptionAutomaton::receiveConfigureAck(TimePoint now, const ControlPacket& packet) {
    if (replyWhileDown(packet))
        return;
    // Only an Ack of the request in flight, listing exactly its options, counts.
    if (!requestIdentifier_ || packet.identifier != *requestIdentifier_ ||
        !std::ranges::equal(packet.data, requestData_))
        return;
    // From here on a duplicate of this Ack, or a late Nak, finds no request in flight and is
    // dropped.
    requestIdentifier_.reset();
    const auto options = decodeOptions(requestData_);
    if (!options || !handler_.requestAcked(*options)) {
        giveUp(now);
        return;
    }
    switch (state_) {
    case AutomatonState::RequestSent:
        enter(AutomatonState::AckReceived);
        // Only the count is renewed. The deadline of the acked request keeps running, and if the
        // peer's own request has not been settled by then, tick sends ours again.
        initializeRestartCount(limits_.maxConfigure);
        break;
    case AutomatonState::AckReceived:
        enter(AutomatonState::RequestSent);
        sendConfigureRequest(now);
        break;
    case AutomatonState::AckSent:
        enter(AutomatonState::Opened);
        initializeRestartCount(limits_.maxConfigure);
        repliesReceived_ = 0;
        thisLayerUp();
        break;
    case AutomatonState::Opened:
        renegotiateFromOpened(now);
        break;
    default:
        break;
    }
}

void OptionAutomaton::receiveNakOrReject(TimePoint now, const ControlPacket& packet) {
    if (replyWhileDown(packet))
        return;
    if (!requestIdentifier_ || packet.identifier != *requestIdentifier_)
        return;
    const auto options = decodeOptions(packet.data);
    if (!options)
        return;
    const bool isReject = packet.code == ppp::ConfigureReject;
    if (isReject) {
        // A Reject may only list options of the request it answers.
        const auto sent = decodeOptions(requestData_);
        // A single foreign option type discards the whole packet. The request then stays in flight
        // and the timer repeats it. Only types are compared, not values.
        for (const PppOption& rejected : *options) {
            if (!sent || std::ranges::none_of(
                             *sent, [&](const PppOption& o) { return o.type == rejected.type; }))
                return;
        }
    }
    requestIdentifier_.reset();
    // A peer that keeps answering without ever agreeing would otherwise hold the link forever.
    if (++repliesReceived_ > limits_.maxConfigure + limits_.maxFailure) {
        // With maxConfigure at 10 and maxFailure at 5, fifteen replies are allowed and the
        // sixteenth ends the attempt.
        giveUp(now);
        return;
    }
    // The handler changes its wishes here, which is why this precedes sendConfigureRequest: the
    // next request is built from the result.
    const bool usable =
        isReject ? handler_.requestRejected(*options) : handler_.requestNaked(*options);
    if (!usable) {
        giveUp(now);
        return;
    }
    switch (state_) {
    case AutomatonState::RequestSent:
    case AutomatonState::AckSent:
        // An answer shows that the peer is there, so the new request gets the full number of
        // attempts.
        initializeRestartCount(limits_.maxConfigure);
        sendConfigureRequest(now);
        break;
    case AutomatonState::AckReceived:
        enter(AutomatonState::RequestSent);
        sendConfigureRequest(now);
        break;
    case AutomatonState::Opened:
        renegotiateFromOpened(now);
        break;
    default:
        break;
    }
}

void OptionAutomaton::receiveTerminateRequest(TimePoint now, const ControlPacket& packet) {
    switch (state_) {
    case AutomatonState::AckReceived:
    case AutomatonState::AckSent:
        // The peer has abandoned the exchange, so an Ack given or received no longer counts. The
        // running timer sends the next request.
        enter(AutomatonState::RequestSent);
        break;
    case AutomatonState::Opened:
        cause_ = FinishCause::PeerTerminated;
        enter(AutomatonState::Stopping);
        thisLayerDown();
        // Sends no terminate request of our own but waits one restart interval in Stopping, where
        // repeats from the peer are still acknowledged. The timeout then finds the count at 0 and
        // reports the layer finished.
        zeroRestartCount(now);
        break;
    default:
        break;
    }
    sendReply(ppp::TerminateAck, packet.identifier, {});
}

// Any Terminate-Ack counts, whatever its identifier. Coming unasked in Opened it means that the
// peer holds the layer closed, so negotiation starts over.
void OptionAutomaton::receiveTerminateAck(TimePoint now) {
    switch (state_) {
    case AutomatonState::Closing:
        enter(AutomatonState::Closed);
        thisLayerFinished();
        break;
    case AutomatonState::Stopping:
        enter(AutomatonState::Stopped);
        thisLayerFinished();
        break;
    case AutomatonState::AckReceived:
        enter(AutomatonState::RequestSent);
        break;
    case AutomatonState::Opened:
        renegotiateFromOpened(now);
        break;
    default:
        break;
    }
}

void OptionAutomaton::receiveCodeReject(TimePoint now, const ControlPacket& packet) {
    if (packet.data.empty())
        return;
    // The data of a Code-Reject is the refused packet, whose first byte is its code.
    const std::uint8_t rejectedCode = packet.data[0];
    // Without the configuration and termination codes the protocol cannot work at all.
    if (rejectedCode >= ppp::ConfigureRequest && rejectedCode <= ppp::CodeReject)
        rejectFatal(now);
    else
        rejectPermitted();
}

void OptionAutomaton::rejectPermitted() {
    if (state_ == AutomatonState::AckReceived)
        enter(AutomatonState::RequestSent);
}

void OptionAutomaton::rejectFatal(TimePoint now) {
    // Set before the switch because thisLayerFinished() passes it on. From Opened that report
    // comes only after the terminate exchange, still with this cause.
    cause_ = FinishCause::PeerRejected;
    switch (state_) {
    case AutomatonState::Closed:
    case AutomatonState::Stopped:
        thisLayerFinished();
        break;
    case AutomatonState::Closing:
        enter(AutomatonState::Closed);
        thisLayerFinished();
        break;
    case AutomatonState::Stopping:
    case AutomatonState::RequestSent:
    case AutomatonState::AckReceived:
    case AutomatonState::AckSent:
        // No terminate request is sent here, as the layer never came up; only Opened goes through
        // an orderly shutdown.
        enter(AutomatonState::Stopped);
        thisLayerFinished();
        break;
    case AutomatonState::Opened:
        enter(AutomatonState::Stopping);
        thisLayerDown();
        initializeRestartCount(limits_.maxTerminate);
        sendTerminateRequest(now);
        break;
    default:
        break;
    }
}

void OptionAutomaton::giveUp(TimePoint now) {
    cause_ = FinishCause::NotConverging;
    // Happens when the handler gives up on the very request that would have started a round.
    // close() would move Stopped to Closed without a report, so the finish is reported here.
    if (state_ == AutomatonState::Stopped) {
        enter(AutomatonState::Closed);
        thisLayerFinished();
        return;
    }
    close(now);
}

std::uint8_t OptionAutomaton::sendPacket(std::uint8_t code, ByteView data) {
    const std::uint8_t identifier = nextIdentifier_++;
    sendReply(code, identifier, data);
    return identifier;
}

// Starts a round with fresh counters and no cause, so the limits and the reason for an earlier
// failure do not carry over.
void OptionAutomaton::beginNegotiation() {
    handler_.resetNegotiation();
    naksSent_ = 0;
    repliesReceived_ = 0;
    cause_ = FinishCause::None;
}

void OptionAutomaton::initializeRestartCount(int count) {
    restartCount_ = count;
}

void OptionAutomaton::zeroRestartCount(TimePoint now) {
    restartCount_ = 0;
    deadline_ = now + limits_.restartInterval;
}

void OptionAutomaton::sendConfigureRequest(TimePoint now) {
    // The encoded bytes are kept because an Ack must match them exactly. Each transmission gets a
    // new identifier, so a reply to an earlier one no longer matches.
    requestData_ = encodeOptions(handler_.buildRequest());
    requestIdentifier_ = nextIdentifier_++;
    sendReply(ppp::ConfigureRequest, *requestIdentifier_, requestData_);
    --restartCount_;
    deadline_ = now + limits_.restartInterval;
}

void OptionAutomaton::sendTerminateRequest(TimePoint now) {
    sendReply(ppp::TerminateRequest, nextIdentifier_++, {});
    --restartCount_;
    deadline_ = now + limits_.restartInterval;
}

void OptionAutomaton::sendReply(std::uint8_t code, std::uint8_t identifier, ByteView data) {
    observer_.sendControl(protocol_, encodeControlPacket(code, identifier, data));
}

void OptionAutomaton::thisLayerUp() {
    observer_.layerUp(protocol_);
}
void OptionAutomaton::thisLayerDown() {
    observer_.layerDown(protocol_);
}
void OptionAutomaton::thisLayerStarted() {
    observer_.layerStarted(protocol_);
}
void OptionAutomaton::thisLayerFinished() {
    observer_.layerFinished(protocol_, cause_);
}

// Entering a waiting state leaves the deadline as it is and does not set one; that is done by the
// send functions and zeroRestartCount, which callers run after this.
void OptionAutomaton::enter(AutomatonState state) {
    state_ = state;
    if (!runsRestartTimer(state))
        deadline_.reset();
}

} // namespace vantor::tunnel
