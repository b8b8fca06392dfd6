#pragma once

#include "tunnel/base/clock.h"
#include "tunnel/base/random_source.h"
#include "tunnel/pptp/pptp_messages.h"

#include <functional>

namespace vantor::tunnel {

// The PPTP control connection (RFC 2637 section 3) for one call, in either role, as a state
// machine without a socket: bytes of the TCP stream go in, bytes to write come out through a
// sink, timers run on the caller's clock. The caller (PNS) starts the control connection and
// places the outgoing call; the server (PAC) answers. Echo keeps a quiet connection checked.
enum class PptpState {
    Idle,
    WaitStartRequest, // server: TCP accepted, waiting for SCCRQ
    WaitStartReply,   // caller: SCCRQ sent
    WaitCallRequest,  // server: control connection up, no call
    WaitCallReply,    // caller: OCRQ sent
    Established,      // the call is up: GRE carries PPP
    ClearingCall,     // caller: Call-Clear-Request sent, waiting for Call-Disconnect-Notify
    Stopping,         // Stop-Control-Connection-Request sent, waiting for the reply
    Closed,           // the TCP connection may be closed
};

const char* pptpStateName(PptpState state);

// Control output the peer has left unread beyond what the kernel holds. Honest peers read
// everything at once (a message or two); one that streams requests and never reads would
// otherwise make its replies pile up without end. Past this, the connection is closed.
inline constexpr std::size_t PptpUnreadOutputLimit = 64 * 1024;

struct PptpControlConfig {
    bool server = false;
    std::string hostName = "vantor";
    std::string vendor = "Vantor";
    Duration replyTimeout = std::chrono::seconds(60); // for SCCRP, OCRP, and a server's SCCRQ
    Duration echoInterval = std::chrono::seconds(60); // quiet this long: send Echo-Request
    Duration echoTimeout = std::chrono::seconds(60);  // no Echo-Reply this long: peer gone
    Duration stopTimeout = std::chrono::seconds(5);   // for Call-Clear and Stop replies
    std::uint16_t receiveWindow = 64;                 // GRE packets we can take in a row
    RandomSource random = systemRandom();             // call ids
    // Caller: the call id it asks for, chosen before the control connection (the GRE socket is
    // opened for it); 0: a random one when the call is placed.
    std::uint16_t callId = 0;
    // Server: whether a call id is already held by a live call of the same peer, whose GRE
    // packets would then be told apart from ours by nothing. Unset: no id is taken.
    std::function<bool(std::uint16_t callId)> callIdTaken;
    // A server answers with these result codes; anything but 1 refuses (tests, fault lines).
    std::uint8_t startResult = pptp::ResultOk;
    std::uint8_t callResult = pptp::ResultOk;
};

class PptpControlConnection {
public:
    using ByteSink = std::function<void(const Bytes& bytes)>;
    PptpControlConnection(PptpControlConfig config, ByteSink send);

    // The TCP connection is up: a caller sends SCCRQ, a server waits for it.
    void start(TimePoint now);
    // Bytes read from the TCP connection, in order.
    void receive(TimePoint now, ByteView bytes);
    // The TCP connection could not be made (refused or timed out): 800.
    void connectionFailed(TimePoint now);
    // The peer closed the TCP connection.
    void connectionClosed(TimePoint now);
    // Hang up: clear the call, then stop the control connection.
    void close(TimePoint now);
    void tick(TimePoint now);
    Deadline nextDeadline() const;

    // Caller: the PPP link agreed on its ACCMs (sent for the peer's benefit; GRE ignores them).
    void sendSetLinkInfo(std::uint32_t sendAccm, std::uint32_t receiveAccm);
    std::function<void(PptpState state)> onState;

    PptpState state() const { return state_; }
    bool isUp() const { return state_ == PptpState::Established; }
    bool isClosed() const { return state_ == PptpState::Closed; }
    // Why a connection that never carried a call ended (dial_error codes: 800 or 628).
    int error() const { return error_; }
    // The call was up and the peer ended it or vanished.
    bool dropped() const { return dropped_; }
    // Our call id (the key the peer's GRE packets carry) and the peer's (the key of ours).
    std::uint16_t localCallId() const { return localCallId_; }
    std::uint16_t peerCallId() const { return peerCallId_; }
    std::uint16_t peerReceiveWindow() const { return peerWindow_; }
    // The last result and error code the peer refused with, for diagnostics.
    std::uint8_t refusalResult() const { return refusalResult_; }
    std::uint8_t refusalError() const { return refusalError_; }

private:
    void handle(TimePoint now, const PptpMessage& message);
    void handleStart(TimePoint now, const PptpStartControl& message);
    void handleOutgoingCallRequest(TimePoint now, const PptpOutgoingCallRequest& message);
    void handleOutgoingCallReply(TimePoint now, const PptpOutgoingCallReply& message);
    void handleCallDisconnect(TimePoint now);
    void handleStopRequest();
    void send(const PptpMessage& message);
    void stop(TimePoint now, std::uint8_t reason);
    void peerEnded(int errorIfNotUp);
    void fail(int error);
    void enter(PptpState state, Deadline deadline = std::nullopt);
    bool controlUp() const;
    std::uint16_t newCallId() const;

    PptpControlConfig config_;
    ByteSink send_;
    PptpStreamReader reader_;
    PptpState state_ = PptpState::Idle;
    Deadline deadline_;
    TimePoint lastHeard_{};
    std::optional<TimePoint> echoSentAt_;
    std::uint32_t echoIdentifier_ = 0;
    std::uint16_t localCallId_ = 0;
    std::uint16_t peerCallId_ = 0;
    std::uint16_t serial_ = 0;
    std::uint16_t peerWindow_ = 64;
    bool wasEstablished_ = false;
    int error_ = 0;
    bool dropped_ = false;
    std::uint8_t refusalResult_ = 0;
    std::uint8_t refusalError_ = 0;
};

} // namespace vantor::tunnel
