#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/base/clock.h"
#include "tunnel/base/packet_buffer.h"

#include <optional>

namespace vantor::tunnel {

// The enhanced GRE header PPTP carries its PPP frames in (RFC 2637 section 4.1): version 1,
// protocol 0x880B, the key holding the payload length and the receiver's call id, then an
// optional sequence number (S) and an optional acknowledgement number (A). A packet without a
// payload and with only A set is a pure acknowledgement.
namespace gre {
inline constexpr std::uint8_t IpProtocol = 47;
inline constexpr std::uint16_t PppProtocolType = 0x880b;
} // namespace gre

struct GreHeader {
    std::uint16_t callId = 0; // the receiver's call id
    std::optional<std::uint32_t> sequence;
    std::optional<std::uint32_t> acknowledgement;
};

struct GrePacket {
    GreHeader header;
    ByteView payload; // the PPP frame; empty in an acknowledgement
};

// Refuses other versions and protocols, checksum and routing fields, a missing key, a payload
// without a sequence number, and a payload length beyond the datagram (bytes after the payload
// are padding and are left out).
Decoded<GrePacket> decodeGre(ByteView datagram);
Bytes encodeGre(const GreHeader& header, ByteView payload);
// The same header put in front of the payload in place; false when the headroom is used up or
// the payload does not fit the length field.
bool prependGre(PacketBuffer& payload, const GreHeader& header);

// One direction pair of a PPTP call's GRE traffic, without sockets or a clock of its own:
// numbers the frames sent, drops stale and repeated frames received (32-bit sequence space,
// wrapping), and acknowledges what arrived, on the next frame out or, after ackDelay with
// nothing to send, in an acknowledgement of its own. A frame numbered further ahead of the
// last one taken than aheadWindow is dropped and moves nothing: GRE carries no proof of origin,
// and one forged packet far ahead would otherwise make every genuine frame after it stale.
class GreChannel {
public:
    struct Limits {
        Duration ackDelay = std::chrono::milliseconds(100);
        // A genuine peer keeps within its send window of what we acknowledged (64 by
        // default), so even a long burst of loss leaves it far inside this.
        std::uint32_t aheadWindow = 4096;
    };
    GreChannel(std::uint16_t peerCallId, Limits limits);
    GreChannel(std::uint16_t peerCallId) : GreChannel(peerCallId, Limits{}) {}

    // A GRE packet carrying the frame to the peer.
    Bytes send(ByteView frame);
    // The same in place: the frame becomes the GRE packet. False (nothing numbered) when it
    // cannot.
    bool send(PacketBuffer& frame);
    // The frame in a packet from the peer, or nothing for an acknowledgement or a packet that
    // is stale, repeated or not for this call.
    std::optional<ByteView> receive(TimePoint now, const GrePacket& packet);
    // An acknowledgement due by now, if nothing else carried it, or null. The packet is built in
    // a buffer the channel keeps and stays valid until the next tick: acknowledgements come on
    // a timer all through a transfer, and a fresh allocation each time would be the data path's
    // only one.
    const Bytes* tick(TimePoint now);
    Deadline nextDeadline() const;

    void setOwnCallId(std::uint16_t callId) { ownCallId_ = callId; }
    std::uint32_t packetsReceived() const { return received_; }
    std::uint32_t packetsDropped() const { return dropped_; }
    // Sent frames the peer has not acknowledged yet.
    std::uint32_t unacknowledged() const;

private:
    GreHeader nextHeader();

    std::uint16_t peerCallId_;
    std::optional<std::uint16_t> ownCallId_;
    Limits limits_;
    std::uint32_t nextSequence_ = 0;
    std::optional<std::uint32_t> lastReceived_;
    std::optional<std::uint32_t> lastAcknowledged_; // by us, to the peer
    std::optional<std::uint32_t> peerAcknowledged_; // by the peer, of ours
    Deadline ackDue_;
    std::uint32_t received_ = 0;
    std::uint32_t dropped_ = 0;
    Bytes ackPacket_ = Bytes(16); // room for an acknowledgement's header from the start
};

} // namespace vantor::tunnel
