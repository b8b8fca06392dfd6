#pragma once

#include "tunnel/io/route_changes.h"

#include <string>
#include <vector>

namespace vantor::tunnel {

// The routes that send all IPv4 traffic through a tunnel's interface without replacing the
// default route: 0.0.0.0/1 and 128.0.0.0/1 through the interface, and first a host route to
// the tunnel's server through the gateway that reaches it now, so the tunnel's own datagrams
// do not loop into it (left out when the server is local or on-link). remove() takes away
// exactly what add() put in; the routes through the interface would also go with it.
class TunnelRoutes {
public:
    TunnelRoutes() = default;
    ~TunnelRoutes();
    TunnelRoutes(const TunnelRoutes&) = delete;
    TunnelRoutes& operator=(const TunnelRoutes&) = delete;

    // Why a route could not be added (those already added stay until remove()), or empty.
    std::string add(int interfaceIndex, Ipv4 server);
    // A route to one prefix straight out of the interface, with the path MTU its packets may
    // use (0: the interface's); a gateway routes each caller's address to its TUN this way.
    std::string addThrough(int interfaceIndex, Ipv4 destination, int prefixLength,
                           std::uint16_t mtu = 0);
    void remove();

    using Route = IpRoute;
    const std::vector<Route>& added() const { return added_; }

private:
    std::string addOne(const Route& route);
    std::vector<Route> added_;
};

} // namespace vantor::tunnel
