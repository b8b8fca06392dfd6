#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/ppp/ipcp.h"

#include <optional>

namespace vantor::tunnel {

// The Internet checksum (RFC 1071) of some bytes.
std::uint16_t internetChecksum(ByteView bytes);

// The echo reply to an IPv4 ICMP echo request addressed to `own`, built in user space so a
// gateway answers pings to its tunnel address without privileges; nothing for any other
// packet (another protocol or address, a fragment, a damaged header).
std::optional<Bytes> icmpEchoReply(ByteView packet, Ipv4 own);

} // namespace vantor::tunnel
