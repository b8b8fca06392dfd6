#pragma once

#include "tunnel/ppp/ipcp.h"

#include <cstdint>

namespace vantor::tunnel {

// The MTU of the path toward `server` as the kernel knows it: what the socket connected to it
// has learned (IP_MTU, which follows ICMP "fragmentation needed" and the route's own MTU),
// else the MTU of the interface the route to it leaves by, else FallbackPathMtu.
std::uint16_t pathMtuToward(int connectedFd, Ipv4 server);

} // namespace vantor::tunnel
