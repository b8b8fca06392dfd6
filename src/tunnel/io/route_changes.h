#pragma once

#include "tunnel/ppp/ipcp.h"

#include <optional>
#include <string>

namespace vantor::tunnel {

// The routing protocol number Vantor's routes carry (rtm_protocol), so that they can be told
// from the system's own routes of the same destination: one of the numbers no routing daemon
// registers in iproute2's rt_protos.
inline constexpr std::uint8_t VantorRouteProtocol = 86;
// What routes of Vantor carried before they had a number of their own (RTPROT_STATIC).
inline constexpr std::uint8_t StaticRouteProtocol = 4;

// One IPv4 route of the main table as the dial-up layer adds it. It is deleted by an exact match
// of all of its fields: a route of the same destination that differs in any is not ours.
struct IpRoute {
    Ipv4 destination = 0;
    int prefixLength = 0;
    Ipv4 gateway = 0; // 0: straight out of the interface
    int interfaceIndex = 0;
    std::uint16_t mtu = 0; // 0: the interface's
    std::uint32_t metric = 0;
    std::uint8_t protocol = VantorRouteProtocol;
    friend bool operator==(const IpRoute&, const IpRoute&) = default;
};

// How the kernel reaches an address now (RTM_GETROUTE): the route's type (RTN_*), its gateway
// and its interface.
struct PathToHost {
    std::uint8_t type = 0;
    Ipv4 gateway = 0;
    int interfaceIndex = 0;
};

// Where a route change failed, or empty. `exists` (when given) is set when the kernel refused
// the route because one with the same destination is already in the table.
std::string addRoute(const IpRoute& route, bool* exists = nullptr);
// Deletes exactly this route; "gone already" is success.
std::string deleteRoute(const IpRoute& route);
std::optional<PathToHost> pathTo(Ipv4 host);

// The host route that keeps a tunnel's server reachable the way it is reached now: nothing when
// the server is local or on-link (its own route already does), std::nullopt (with `error`) when
// the kernel has no route to it at all.
std::optional<std::optional<IpRoute>> serverHostRoute(Ipv4 server, std::string& error);

} // namespace vantor::tunnel
