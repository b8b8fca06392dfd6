#pragma once

#include "tunnel/base/clock.h"
#include "tunnel/ppp/ppp_packet.h"

#include <optional>

namespace vantor::tunnel {

// The option-negotiation automaton of RFC 1661 section 4, shared by LCP, IPCP and CCP. What
// differs between those protocols (which options exist and what is acceptable) sits behind
// OptionHandler; the automaton owns the states, identifiers, restart timer and counters.
enum class AutomatonState {
    Initial,
    Starting,
    Closed,
    Stopped,
    Closing,
    Stopping,
    RequestSent,
    AckReceived,
    AckSent,
    Opened,
};

const char* automatonStateName(AutomatonState state);

// Why the layer finished (This-Layer-Finished) or is on its way there.
enum class FinishCause {
    None,
    ClosedLocally,  // our own Close
    PeerTerminated, // the peer sent Terminate-Request
    NoReply,        // Max-Configure requests went unanswered
    NotConverging,  // the options could not be agreed within Max-Failure rounds
    PeerRejected,   // the peer Code- or Protocol-Rejected something this protocol cannot lose
};

// The answer to the peer's Configure-Request.
struct RequestVerdict {
    enum Kind { Ack, Nak, Reject, GiveUp } kind = Ack;
    PppOptions options; // the options to list in a Nak or Reject
};

// The reply a protocol-specific code (Echo-Request, for one) gets, with the request's identifier.
struct ExtraCodeReply {
    std::uint8_t code = 0;
    Bytes data;
};

struct ExtraCodeResult {
    enum Kind {
        Unknown,         // not a code of this protocol: Code-Reject it
        Handled,         // done, with an optional reply
        RejectPermitted, // the peer rejected something optional (RXJ+)
        RejectFatal,     // the peer rejected something this protocol needs (RXJ-)
    } kind = Unknown;
    std::optional<ExtraCodeReply> reply;
};

// The per-protocol part of the negotiation.
class OptionHandler {
public:
    virtual ~OptionHandler() = default;
    // A fresh negotiation starts: forget what was agreed and what the peer refused.
    virtual void resetNegotiation() = 0;
    virtual PppOptions buildRequest() = 0;
    // Judges the peer's request and, for an Ack, takes its options as agreed. When mayNak is false
    // Max-Failure Naks have been sent: options must be rejected instead, or the handler gives up.
    virtual RequestVerdict judgeRequest(const PppOptions& request, bool mayNak) = 0;
    // Our last request was acknowledged as sent; false gives up (the agreed values are unusable).
    virtual bool requestAcked(const PppOptions& request) = 0;
    // The peer suggested other values, or refused options; false gives up.
    virtual bool requestNaked(const PppOptions& suggestions) = 0;
    virtual bool requestRejected(const PppOptions& rejected) = 0;
    // Codes beyond Configure/Terminate/Code-Reject; opened tells whether the layer is up.
    virtual ExtraCodeResult handleExtraCode(const ControlPacket&, bool /*opened*/) { return {}; }
};

// The layer above and below: where packets go and who hears of the layer's changes.
class AutomatonObserver {
public:
    virtual ~AutomatonObserver() = default;
    virtual void sendControl(std::uint16_t protocol, const Bytes& packet) = 0;
    virtual void layerUp(std::uint16_t /*protocol*/) {}
    virtual void layerDown(std::uint16_t /*protocol*/) {}
    virtual void layerStarted(std::uint16_t /*protocol*/) {}
    virtual void layerFinished(std::uint16_t /*protocol*/, FinishCause /*cause*/) {}
};

struct AutomatonLimits {
    Duration restartInterval = std::chrono::seconds(3);
    int maxConfigure = 10;
    int maxTerminate = 2;
    int maxFailure = 5;
};

// Observers must not feed events back into the same automaton from their callbacks; other
// automata (IPCP from LCP's layerUp, say) are fine.
class OptionAutomaton {
public:
    OptionAutomaton(std::uint16_t protocol, OptionHandler& handler, AutomatonObserver& observer,
                    AutomatonLimits limits = {});

    void up(TimePoint now);
    void down(TimePoint now);
    void open(TimePoint now);
    void close(TimePoint now);
    void receive(TimePoint now, ByteView packet);
    // Fires the restart timer when its deadline has passed.
    void tick(TimePoint now);
    Deadline nextDeadline() const { return deadline_; }

    // Sends a protocol-specific packet (an Echo-Request, a Protocol-Reject) with a fresh
    // identifier, which is returned.
    std::uint8_t sendPacket(std::uint8_t code, ByteView data);

    AutomatonState state() const { return state_; }
    bool isOpened() const { return state_ == AutomatonState::Opened; }
    FinishCause cause() const { return cause_; }
    std::uint16_t protocol() const { return protocol_; }

private:
    void receiveConfigureRequest(TimePoint now, const ControlPacket& packet);
    void receiveConfigureAck(TimePoint now, const ControlPacket& packet);
    void receiveNakOrReject(TimePoint now, const ControlPacket& packet);
    // A reply to our request while the layer is closed or closing: answered or dropped here.
    bool replyWhileDown(const ControlPacket& packet);
    // Opened, and the peer's packet forces a new round: the layer goes down and we ask again.
    void renegotiateFromOpened(TimePoint now);
    void receiveTerminateRequest(TimePoint now, const ControlPacket& packet);
    void receiveTerminateAck(TimePoint now);
    void receiveCodeReject(TimePoint now, const ControlPacket& packet);
    void rejectPermitted();
    void rejectFatal(TimePoint now);
    void configureReplyEvent(TimePoint now); // RCN with the replies already applied
    void giveUp(TimePoint now);

    void beginNegotiation();
    void initializeRestartCount(int count);
    void zeroRestartCount(TimePoint now);
    void sendConfigureRequest(TimePoint now);
    void sendTerminateRequest(TimePoint now);
    void sendReply(std::uint8_t code, std::uint8_t identifier, ByteView data);
    void thisLayerUp();
    void thisLayerDown();
    void thisLayerStarted();
    void thisLayerFinished();
    void enter(AutomatonState state);

    std::uint16_t protocol_;
    OptionHandler& handler_;
    AutomatonObserver& observer_;
    AutomatonLimits limits_;
    AutomatonState state_ = AutomatonState::Initial;
    FinishCause cause_ = FinishCause::None;
    int restartCount_ = 0;
    int naksSent_ = 0;
    int repliesReceived_ = 0;
    Deadline deadline_;
    std::uint8_t nextIdentifier_ = 1;
    std::optional<std::uint8_t> requestIdentifier_;
    Bytes requestData_;
};

} // namespace vantor::tunnel
