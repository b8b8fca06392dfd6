#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/ppp/ipcp.h"

#include <optional>

namespace vantor::tunnel {

inline constexpr std::uint16_t UdpEchoPort = 7; // RFC 862

// The reply to an IPv4 UDP datagram for the echo port of `own`: the same data back from port
// 7 to the sender's port, built in user space so a gateway answers it without privileges.
// Nothing for any other packet: another protocol, address or port, a fragment, a damaged
// header or checksum, or a datagram that itself comes from port 7 (two echo services would
// otherwise bounce one datagram between them for ever).
std::optional<Bytes> udpEchoReply(ByteView packet, Ipv4 own);

} // namespace vantor::tunnel
