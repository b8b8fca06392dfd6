#pragma once

#include "tunnel/base/clock.h"
#include "tunnel/l2tp/l2tp_avp.h"
#include "tunnel/l2tp/l2tp_header.h"

#include <deque>
#include <map>
#include <vector>

namespace vantor::tunnel {

struct ControlChannelLimits {
    Duration initialTimeout = std::chrono::seconds(1);
    Duration maxTimeout = std::chrono::seconds(8); // the back-off doubles up to this
    int maxRetransmissions = 5;                    // then the channel gives up
    std::uint16_t receiveWindow = 4;               // ours, to advertise in SCCRQ or SCCRP
    // How long an acknowledgement may wait for a reply to carry it before a ZLB goes alone.
    Duration ackDelay = Duration::zero();
};

// A control message that arrived in order.
struct ReceivedControl {
    std::uint16_t sessionId = 0;
    L2tpMessage message;
    bool malformed = false; // its AVPs did not decode; the tunnel should be ended
    DecodeError error = DecodeError::Malformed;
};

// The reliable delivery of L2TP control messages (RFC 2661 section 5.8) for one tunnel:
// sequence numbers, the peer's receive window, retransmission with exponential back-off
// and a give-up, acknowledgements piggybacked on replies or sent as ZLB messages, duplicates
// dropped and acknowledged again, early arrivals held until the gap is filled. Datagrams to
// send queue up for the caller to take; nothing here touches a socket or a clock.
class ControlChannel {
public:
    explicit ControlChannel(ControlChannelLimits limits = {});

    // The peer's tunnel id goes into every header; 0 until the peer has named it.
    void setPeerTunnelId(std::uint16_t tunnelId) { peerTunnelId_ = tunnelId; }
    void setPeerReceiveWindow(std::uint16_t window);
    std::uint16_t peerTunnelId() const { return peerTunnelId_; }

    void send(TimePoint now, std::uint16_t sessionId, const L2tpMessage& message);
    // A control packet for this tunnel; returns the messages now deliverable, in order.
    std::vector<ReceivedControl> receive(TimePoint now, const L2tpPacket& packet);
    void tick(TimePoint now);
    Deadline nextDeadline() const;
    std::vector<Bytes> takeOutgoing();

    // No answer came after the last retransmission: the peer is gone.
    bool failed() const { return failed_; }
    // Everything sent so far has been acknowledged.
    bool idle() const { return queue_.empty(); }
    int retransmissions() const { return retransmissions_; }
    int duplicatesReceived() const { return duplicates_; }

private:
    struct Outgoing {
        std::uint16_t ns = 0;
        std::uint16_t sessionId = 0;
        Bytes avps;
        bool sent = false;
    };
    struct Early {
        std::uint16_t sessionId = 0;
        Bytes avps;
    };

    void acknowledge(TimePoint now, std::uint16_t nr);
    void transmitWindow(TimePoint now);
    void emit(const Outgoing& message);
    std::size_t inFlight() const;
    ReceivedControl deliver(std::uint16_t sessionId, ByteView avps);

    ControlChannelLimits limits_;
    std::uint16_t peerTunnelId_ = 0;
    std::uint16_t peerWindow_ = 4;
    std::uint16_t nextSend_ = 0;
    std::uint16_t nextReceive_ = 0;
    std::deque<Outgoing> queue_;
    std::map<std::uint16_t, Early> early_;
    std::vector<Bytes> outgoing_;
    Deadline retransmitAt_;
    Duration timeout_;
    int retries_ = 0;
    bool ackPending_ = false;
    TimePoint ackAt_;
    bool failed_ = false;
    int retransmissions_ = 0;
    int duplicates_ = 0;
};

} // namespace vantor::tunnel
