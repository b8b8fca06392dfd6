/*
 * Adds routes through addOne(), which records each one that succeeded, and takes the recorded ones
 * out again on remove() or destruction.
 */
#include "tunnel/io/tunnel_routes.h"

namespace vantor::tunnel {

TunnelRoutes::~TunnelRoutes() {
    remove();
}

std::string TunnelRoutes::add(int interfaceIndex, Ipv4 server) {
    std::string error;
    const auto host = serverHostRoute(server, error);
    // Two levels of optional: an empty outer one is a failure explained in error, an empty inner
    // one means no host route is needed.
    if (!host)
        return error;
    if (*host) {
        if (error = addOne(**host); !error.empty())
            return error;
    }
    // Each half has prefix length 1, more specific than a /0 default route, so the pair wins over
    // it.
    for (const Ipv4 half : {Ipv4(0), Ipv4(0x80000000)}) {
        if (error = addOne(Route{half, 1, 0, interfaceIndex, 0}); !error.empty())
            return error;
    }
    return {};
}

std::string TunnelRoutes::addThrough(int interfaceIndex, Ipv4 destination, int prefixLength,
                                     std::uint16_t mtu) {
    return addOne(Route{destination, prefixLength, 0, interfaceIndex, mtu});
}

std::string TunnelRoutes::addOne(const Route& route) {
    if (std::string error = addRoute(route); !error.empty())
        return error;
    added_.push_back(route);
    return {};
}

void TunnelRoutes::remove() {
    // In reverse: the routes through the tunnel go before the one that carries the tunnel.
    for (auto route = added_.rbegin(); route != added_.rend(); ++route)
        deleteRoute(*route); // gone with the interface: fine
    added_.clear();
}

} // namespace vantor::tunnel
