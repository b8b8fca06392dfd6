#include "netd/broker.h"
#include "netd/link_facts.h"
#include "netd/request_helpers.h"

#include <algorithm>
#include <linux/rtnetlink.h>

namespace vantor::netd {

using tunnel::IpRoute;
using namespace requests;

std::string Broker::pinServer(ConnectionId id, Connection& c, Ipv4 server) {
    if (c.pinned.contains(server))
        return {};
    if (const auto shared = sharedHostRoute(server); shared != hostRoutes_.end()) {
        shared->users.insert(id);
        c.pinned.insert(server);
        return {};
    }
    const std::optional<tunnel::PathToHost> path = tunnel::pathTo(server);
    if (!path || path->type != RTN_UNICAST)
        return {}; // local, or unreachable: the request's own checks say so when it matters
    IpRoute route{server, 32, path->gateway, path->interfaceIndex, 0};
    if (!isTunInterface(path->interfaceIndex)) {
        // The way the machine reaches it now, outside every tunnel: on the LAN its connected
        // route already holds; through a router the system chose, that router stays.
        if (path->gateway == 0)
            return {};
    } else {
        // Through a tunnel's halves, possibly another caller's: out through the physical
        // default route instead, never a TUN.
        std::string error;
        const std::vector<DefaultGateway> ways = physicalDefaultGateways(error);
        if (!error.empty())
            return error;
        if (ways.empty())
            return {}; // no way out but the tunnels: nothing better to pin it to
        const auto best = std::min_element(
            ways.begin(), ways.end(),
            [](const DefaultGateway& a, const DefaultGateway& b) { return a.metric < b.metric; });
        route = IpRoute{server, 32, best->gateway, best->interfaceIndex, 0};
    }
    bool exists = false;
    const std::string error = addRouteJournalled(route, &exists);
    if (exists)
        return {}; // the system's own host route: it holds, and is not ours to take away
    if (!error.empty())
        return error;
    hostRoutes_.push_back(SharedRoute{route, {id}});
    c.pinned.insert(server);
    log(c.peer, "host route to the server " + tunnel::ipv4Text(server) + " via " +
                    tunnel::ipv4Text(route.gateway) + " on " + interfaceName(route.interfaceIndex));
    return {};
}

void Broker::unpinServer(ConnectionId id, Connection& c, Ipv4 server) {
    if (c.pinned.erase(server) == 0)
        return;
    const auto shared = sharedHostRoute(server);
    if (shared == hostRoutes_.end() || usesHostRoute(c, *shared))
        return; // one of its tunnels still routes through it
    shared->users.erase(id);
    if (!shared->users.empty())
        return;
    deleteRouteJournalled(shared->route);
    hostRoutes_.erase(shared);
}

std::vector<Broker::SharedRoute>::iterator Broker::sharedHostRoute(Ipv4 server) {
    return std::find_if(hostRoutes_.begin(), hostRoutes_.end(), [&](const SharedRoute& s) {
        return s.route.destination == server && s.route.prefixLength == 32;
    });
}

bool Broker::usesHostRoute(const Connection& c, const SharedRoute& shared) const {
    if (c.pinned.contains(shared.route.destination))
        return true;
    return std::any_of(c.tuns.begin(), c.tuns.end(), [&](const auto& entry) {
        return entry.second.hostRoute && *entry.second.hostRoute == shared.route;
    });
}

} // namespace vantor::netd
