#pragma once

#include "tunnel/base/bytes.h"

namespace vantor::tunnel {

// Where a TCP SYN (or SYN-ACK) announces a maximum segment size above a limit: the offset of
// the option's 16-bit value in the IPv4 packet and the value announced.
struct MssOption {
    std::size_t offset = 0;
    std::uint16_t mss = 0;
};

// The MSS option of an IPv4 TCP SYN or SYN-ACK that offers more than `limit`, or nothing:
// for every other packet (IPv6, not TCP, not a SYN, a fragment, no MSS option, or any length
// that does not add up) the answer is nothing, so such a packet is passed on as it came.
std::optional<MssOption> mssAbove(ByteView packet, std::uint16_t limit);

// Lowers the MSS a SYN or SYN-ACK offers to `limit`, as a router in front of a narrow link
// does, so neither end ever sends a segment the tunnel would have to fragment; the TCP
// checksum is updated for the changed word (RFC 1624). True when the packet was changed.
bool clampMss(std::span<std::uint8_t> packet, std::uint16_t limit);

} // namespace vantor::tunnel
