/*
 * Adds, deletes and looks up IPv4 routes over rtnetlink, with a new socket for each call and no
 * state kept between calls. routeObject() builds the libnl object for both addRoute() and
 * deleteRoute(), so a deletion names the same fields the addition set. pathTo() asks the kernel
 * about one address and readPath() stores the answer during the receive; serverHostRoute() turns
 * that answer into a host route.
 */
#include "tunnel/io/route_changes.h"

#include "tunnel/io/netlink_handles.h"

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/route/route.h>

namespace vantor::tunnel {

namespace {

using namespace netlink;

struct MessageFree {
    void operator()(nl_msg* message) const { nlmsg_free(message); }
};

Socket connectRoute() {
    Socket socket(nl_socket_alloc());
    if (socket && nl_connect(socket.get(), NETLINK_ROUTE) < 0)
        socket.reset();
    return socket;
}

std::unique_ptr<rtnl_route, RoutePut> routeObject(const IpRoute& route) {
    std::unique_ptr<rtnl_route, RoutePut> object(rtnl_route_alloc());
    auto destination = ipv4Prefix(route.destination, route.prefixLength);
    // A raw pointer until the route takes it over, so the early exit below has to free it by hand.
    rtnl_nexthop* hop = rtnl_route_nh_alloc();
    if (!object || !destination || !hop) {
        if (hop)
            rtnl_route_nh_free(hop);
        return nullptr;
    }
    rtnl_route_set_family(object.get(), AF_INET);
    rtnl_route_set_table(object.get(), RT_TABLE_MAIN);
    rtnl_route_set_protocol(object.get(), route.protocol);
    rtnl_route_set_priority(object.get(), route.metric);
    rtnl_route_set_type(object.get(), RTN_UNICAST);
    rtnl_route_set_dst(object.get(), destination.get());
    rtnl_route_nh_set_ifindex(hop, route.interfaceIndex);
    // The kernel refuses a gateway on a route of link scope, so the scope follows from whether
    // there is one.
    if (route.gateway != 0) {
        rtnl_route_set_scope(object.get(), RT_SCOPE_UNIVERSE);
        auto gateway = ipv4Prefix(route.gateway, 32);
        if (gateway)
            rtnl_route_nh_set_gateway(hop, gateway.get());
    } else {
        rtnl_route_set_scope(object.get(), RT_SCOPE_LINK);
    }
    rtnl_route_add_nexthop(object.get(), hop); // the route owns the hop from here
    if (route.mtu != 0)
        rtnl_route_set_metric(object.get(), RTAX_MTU, route.mtu);
    return object;
}

// Runs inside nl_recvmsgs_default(), with pathTo()'s local result as `argument`. A message that
// does not parse as a route is skipped and leaves the type as it was.
int readPath(nl_msg* message, void* argument) {
    rtnl_route* route = nullptr;
    if (rtnl_route_parse(nlmsg_hdr(message), &route) < 0 || !route)
        return NL_SKIP;
    auto* path = static_cast<PathToHost*>(argument);
    path->type = rtnl_route_get_type(route);
    // Only the first next hop of a multipath route is looked at.
    if (rtnl_nexthop* hop = rtnl_route_nexthop_n(route, 0)) {
        path->interfaceIndex = rtnl_route_nh_get_ifindex(hop);
        if (nl_addr* gateway = rtnl_route_nh_get_gateway(hop);
            gateway && nl_addr_get_family(gateway) == AF_INET && nl_addr_get_len(gateway) == 4) {
            std::uint32_t networkOrder = 0;
            std::memcpy(&networkOrder, nl_addr_get_binary_addr(gateway), 4);
            path->gateway = ntohl(networkOrder);
        }
    }
    // The gateway address belongs to the route, so its bytes are copied out before this reference
    // is dropped.
    rtnl_route_put(route);
    return NL_OK;
}

} // namespace

std::string addRoute(const IpRoute& route, bool* exists) {
    // Cleared first, so that true can only come from this call's own refusal.
    if (exists)
        *exists = false;
    const Socket socket = connectRoute();
    if (!socket)
        return "netlink: cannot connect";
    const auto object = routeObject(route);
    if (!object)
        return "netlink: out of memory";
    // NLM_F_EXCL makes the kernel answer with an error, which `exists` reports, when the route is
    // already there.
    if (const int error = rtnl_route_add(socket.get(), object.get(), NLM_F_EXCL); error < 0) {
        if (exists && error == -NLE_EXIST)
            *exists = true;
        return std::string("adding a route: ") + nl_geterror(error);
    }
    return {};
}

std::string deleteRoute(const IpRoute& route) {
    const Socket socket = connectRoute();
    if (!socket)
        return "netlink: cannot connect";
    const auto object = routeObject(route);
    if (!object)
        return "netlink: out of memory";
    const int error = rtnl_route_delete(socket.get(), object.get(), 0);
    // A route through an interface that has gone went with it.
    if (error < 0 && error != -NLE_OBJ_NOTFOUND && error != -NLE_NODEV)
        return std::string("deleting a route: ") + nl_geterror(error);
    return {};
}

std::optional<PathToHost> pathTo(Ipv4 host) {
    const Socket socket = connectRoute();
    if (!socket)
        return std::nullopt;
    std::unique_ptr<nl_msg, MessageFree> message(nlmsg_alloc_simple(RTM_GETROUTE, 0));
    if (!message)
        return std::nullopt;
    rtmsg header{};
    header.rtm_family = AF_INET;
    // All 32 bits count: the question is about one host, not a network.
    header.rtm_dst_len = 32;
    if (nlmsg_append(message.get(), &header, sizeof header, NLMSG_ALIGNTO) < 0 ||
        nla_put_u32(message.get(), RTA_DST, htonl(host)) < 0)
        return std::nullopt;
    if (nl_send_auto(socket.get(), message.get()) < 0)
        return std::nullopt;
    PathToHost path;
    nl_socket_modify_cb(socket.get(), NL_CB_VALID, NL_CB_CUSTOM, readPath, &path);
    // A refusal by the kernel makes the receive fail. RTN_UNSPEC is 0, the type `path` starts
    // with, so it is still there if readPath() stored nothing.
    if (nl_recvmsgs_default(socket.get()) < 0 || path.type == RTN_UNSPEC)
        return std::nullopt;
    return path;
}

// The outer optional says whether the lookup worked, the inner one whether a route is needed. The
// route built here is a /32 through the current gateway and interface; its mtu is 0, and metric
// and protocol keep their defaults, so it carries VantorRouteProtocol.
std::optional<std::optional<IpRoute>> serverHostRoute(Ipv4 server, std::string& error) {
    const auto path = pathTo(server);
    if (!path) {
        error = "no route to the server";
        return std::nullopt;
    }
    // A local server needs no route; an on-link one keeps its own (connected) route.
    if (path->type == RTN_UNICAST && path->gateway != 0)
        return std::optional<IpRoute>(IpRoute{server, 32, path->gateway, path->interfaceIndex, 0});
    return std::optional<IpRoute>();
}

} // namespace vantor::tunnel
