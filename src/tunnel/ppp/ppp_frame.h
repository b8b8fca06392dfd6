#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/base/packet_buffer.h"

namespace vantor::tunnel {

// PPP protocol numbers this engine speaks or refers to.
namespace ppp {
inline constexpr std::uint16_t Ipv4 = 0x0021;
inline constexpr std::uint16_t Ipv6 = 0x0057;
inline constexpr std::uint16_t CompressedDatagram = 0x00fd; // MPPE packets travel as this
inline constexpr std::uint16_t Ipcp = 0x8021;
inline constexpr std::uint16_t Ipv6cp = 0x8057;
inline constexpr std::uint16_t Ccp = 0x80fd;
inline constexpr std::uint16_t Lcp = 0xc021;
inline constexpr std::uint16_t Pap = 0xc023;
inline constexpr std::uint16_t Chap = 0xc223;
} // namespace ppp

// One PPP frame as L2TP and PPTP carry it: no flag bytes, no escaping, no checksum; the
// address and control bytes FF 03 may be present or (after ACFC) left out, and the protocol
// number may take one byte instead of two (after PFC).
struct PppFrame {
    std::uint16_t protocol = 0;
    ByteView payload; // a view into the decoded bytes
};

Decoded<PppFrame> decodePppFrame(ByteView frame);

struct PppFraming {
    bool addressAndControl = true; // false once the peer has accepted ACFC
    bool compressProtocol = false; // true once the peer has accepted PFC
};

// LCP frames always go out in full, whatever was negotiated (RFC 1661 sections 6.5 and 6.6).
Bytes encodePppFrame(std::uint16_t protocol, ByteView payload, PppFraming framing = {});
// The same framing put in front of the payload in place; false when the headroom is used up.
bool prependPppHeader(PacketBuffer& payload, std::uint16_t protocol, PppFraming framing = {});

} // namespace vantor::tunnel
