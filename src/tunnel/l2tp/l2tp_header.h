#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/base/packet_buffer.h"

namespace vantor::tunnel {

// The L2TP version 2 header (RFC 2661 section 3.1): flags and version, an optional length,
// tunnel and session ids, optional Ns/Nr and an optional offset.
struct L2tpHeader {
    bool control = false;     // T: a control message rather than a data message
    bool hasLength = false;   // L
    bool hasSequence = false; // S: Ns and Nr present
    bool priority = false;    // P (data messages only)
    std::uint16_t tunnelId = 0;
    std::uint16_t sessionId = 0;
    std::uint16_t ns = 0;
    std::uint16_t nr = 0;
};

struct L2tpPacket {
    L2tpHeader header;
    ByteView payload; // AVPs of a control message, the PPP frame of a data message
};

// Refuses other versions (L2F is 1, L2TPv3 is 3), control messages without the length and
// sequence fields or with an offset, and any length that does not fit the datagram.
Decoded<L2tpPacket> decodeL2tp(ByteView datagram);

// A control message (T, L and S set); an empty AVP list makes a ZLB acknowledgement.
Bytes encodeL2tpControl(std::uint16_t tunnelId, std::uint16_t sessionId, std::uint16_t ns,
                        std::uint16_t nr, ByteView avps);

// A data message carrying one PPP frame, with or without the length field, never sequenced.
Bytes encodeL2tpData(std::uint16_t tunnelId, std::uint16_t sessionId, ByteView frame,
                     bool withLength);
// The same header put in front of the frame in place; false when the headroom is used up or the
// message would not fit the length field.
bool prependL2tpData(PacketBuffer& frame, std::uint16_t tunnelId, std::uint16_t sessionId,
                     bool withLength);

} // namespace vantor::tunnel
