/*
 * Handles requests that send a connection's traffic into its TUN interface or let single addresses
 * go around it. Each handler checks the request against what the connection owns, changes the
 * kernel's routes through the journalled helpers, and then records the route in the connection's
 * or tunnel's own state, which later removals go by. Host routes to servers are shared between
 * connections through hostRoutes_, where each entry holds the ids of its users and goes with the
 * last one.
 */
#include "netd/broker.h"
#include "netd/link_facts.h"
#include "netd/request_helpers.h"

#include <algorithm>

namespace vantor::netd {

using tunnel::IpRoute;
using namespace requests;

// Puts the server's host route in place before the two halves. The other way round, the tunnel's
// own packets to the server would match a half and be routed back into the tunnel.
Reply Broker::addTunnelRoutes(ConnectionId id, Connection& c, const Request& r) {
    const auto found = c.tuns.find(r.interfaceIndex);
    // The kernel can give a freed index to another interface, so the current name has to match the
    // recorded one too.
    if (found == c.tuns.end() || interfaceName(r.interfaceIndex) != found->second.name)
        return status(Status::NotYours, "no TUN interface of this connection has that index");
    if (!isUnicast(r.address))
        return status(Status::Invalid, "the server must be a unicast address");
    Tun& tun = found->second;
    if (tun.routed)
        return status(Status::Invalid, "the interface has its routes already");
    std::string error;
    // The host route made when the server was named is the one to share: computed now, it may
    // lead into another connection's tunnel.
    if (const auto pinned = sharedHostRoute(r.address); pinned != hostRoutes_.end()) {
        // Set before the halves go in, so if one of them fails the tunnel still counts as routed,
        // and removeTunnelRoutes() has to run before another attempt.
        tun.routed = true;
        pinned->users.insert(id);
        tun.hostRoute = pinned->route;
        return addTunnelHalves(c, tun, r);
    }
    const auto host = tunnel::serverHostRoute(r.address, error);
    if (!host)
        return failed(error);
    tun.routed = true;
    if (*host) {
        // Several tunnels to one server share its host route; it goes with its last user.
        auto shared = std::find_if(hostRoutes_.begin(), hostRoutes_.end(),
                                   [&](const SharedRoute& s) { return s.route == **host; });
        if (shared == hostRoutes_.end()) {
            bool exists = false;
            error = addRouteJournalled(**host, &exists);
            // An error with `exists` set is no failure: the route needed is there already. It is
            // then neither shared nor kept in the tunnel, so no release will delete it.
            if (!error.empty() && !exists)
                return failed(error);
            // One the system had before is not ours to take away.
            if (!exists)
                hostRoutes_.push_back(SharedRoute{**host, {id}});
            if (!exists)
                tun.hostRoute = **host;
        } else {
            shared->users.insert(id);
            tun.hostRoute = **host;
        }
    }
    return addTunnelHalves(c, tun, r);
}

Reply Broker::addTunnelHalves(Connection& c, Tun& tun, const Request& r) {
    std::string error;
    for (const Ipv4 half : {Ipv4(0), Ipv4(0x80000000)}) {
        const IpRoute route{half, 1, 0, r.interfaceIndex, 0};
        if (error = addRouteJournalled(route); !error.empty())
            return failed(error); // what went in stays recorded, and goes with the connection
        tun.routes.push_back(route);
    }
    log(c.peer,
        "routed all traffic through " + tun.name + ", server " + tunnel::ipv4Text(r.address));
    return {};
}

// Undoes addTunnelRoutes() in reverse. The host route is released last, since the server needs it
// for as long as a half is in place.
Reply Broker::removeTunnelRoutes(ConnectionId id, Connection& c, int index) {
    const auto found = c.tuns.find(index);
    if (found == c.tuns.end())
        return status(Status::NotYours, "no TUN interface of this connection has that index");
    Tun& tun = found->second;
    for (auto route = tun.routes.rbegin(); route != tun.routes.rend(); ++route)
        deleteRouteJournalled(*route);
    tun.routes.clear();
    releaseHostRoute(id, tun);
    tun.routed = false;
    return {};
}

// Drops this tunnel's claim on its host route, and deletes the route only when no connection uses
// it any more.
void Broker::releaseHostRoute(ConnectionId id, Tun& tun) {
    if (!tun.hostRoute)
        return;
    const auto shared =
        std::find_if(hostRoutes_.begin(), hostRoutes_.end(),
                     [&](const SharedRoute& s) { return s.route == *tun.hostRoute; });
    // Has to come after the search, which reads it, and before usesHostRoute(), which would
    // otherwise count this very tunnel as a user.
    tun.hostRoute.reset();
    if (shared == hostRoutes_.end())
        return;
    // Another of this connection's tunnels, or the server it still names, may still use it.
    if (usesHostRoute(connections_[id], *shared))
        return;
    // Users are counted per connection, not per tunnel, so the id may go only once nothing in this
    // connection needs the route.
    shared->users.erase(id);
    if (!shared->users.empty())
        return;
    deleteRouteJournalled(shared->route);
    hostRoutes_.erase(shared);
}

Reply Broker::addBypassRoute(Connection& c, const Request& r) {
    if (!isUnicast(r.address) || !isUnicast(r.peer))
        return status(Status::Invalid,
                      "a host route to a unicast address through a unicast gateway");
    if (r.interfaceIndex <= 0 || interfaceName(r.interfaceIndex).empty())
        return status(Status::Invalid, "no interface has that index");
    // Only the way out the machine takes anyway: a route through another gateway, another link
    // or a TUN (ours or another's) would send the traffic of every user somewhere else.
    std::string error;
    const std::vector<DefaultGateway> ways = physicalDefaultGateways(error);
    if (!error.empty())
        return failed(error);
    // With no physical default route the list is empty and every request is refused here.
    if (std::none_of(ways.begin(), ways.end(), [&](const DefaultGateway& way) {
            return way.gateway == r.peer && way.interfaceIndex == r.interfaceIndex;
        }))
        return status(Status::Invalid,
                      "a route outside the tunnel goes through the gateway of the default route");
    // Refused only if this connection does not name the same server itself.
    if (serverOfOther(c, r.address) && !ownServer(c, r.address))
        return status(Status::NotYours, "the destination " + tunnel::ipv4Text(r.address) +
                                            " is another connection's server");
    if (c.bypassRoutes.size() >= limits_.bypassRoutesPerConnection)
        return status(Status::Exhausted);
    const IpRoute route{r.address, 32, r.peer, r.interfaceIndex, 0};
    if (std::find(c.bypassRoutes.begin(), c.bypassRoutes.end(), route) != c.bypassRoutes.end())
        return status(Status::Invalid, "this connection has added that route already");
    // Unlike a server's host route, one that exists already is an error here, so bypassRoutes
    // holds only routes this connection made.
    if (error = addRouteJournalled(route); !error.empty())
        return failed(error);
    c.bypassRoutes.push_back(route);
    log(c.peer,
        "bypass route to " + tunnel::ipv4Text(r.address) + " via " + tunnel::ipv4Text(r.peer));
    return {};
}

Reply Broker::deleteBypassRoute(Connection& c, const Request& r) {
    // Built just as addBypassRoute() builds it, because the search compares whole routes: the
    // right address with another gateway or interface finds nothing.
    const IpRoute route{r.address, 32, r.peer, r.interfaceIndex, 0};
    const auto found = std::find(c.bypassRoutes.begin(), c.bypassRoutes.end(), route);
    if (found == c.bypassRoutes.end())
        return status(Status::NotYours, "this connection added no such route");
    deleteRouteJournalled(route);
    c.bypassRoutes.erase(found);
    return {};
}

// Writes the journal entry before touching the kernel, so a process that dies in between leaves an
// entry without a route, not a route nobody knows of. If recording fails, no route is added.
std::string Broker::addRouteJournalled(const IpRoute& route, bool* exists) {
    const JournalEntry entry = JournalEntry::ofRoute(route);
    if (std::string error = record(entry); !error.empty())
        return error;
    std::string error = tunnel::addRoute(route, exists);
    if (!error.empty())
        forget(entry); // not made: nothing to undo, and one that existed is not ours
    return error;
}

// The reverse order of adding: the entry outlives the route, so an interruption between the two
// steps still leaves it on record.
void Broker::deleteRouteJournalled(const IpRoute& route) {
    tunnel::deleteRoute(route);
    forget(JournalEntry::ofRoute(route));
}

} // namespace vantor::netd
