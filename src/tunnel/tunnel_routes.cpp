#include "tunnel/tunnel_routes.h"

#include "tunnel/netlink_handles.h"

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netlink/msg.h>
#include <netlink/route/route.h>
#include <optional>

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

Address prefix(Ipv4 address, int length) {
    return ipv4Prefix(address, length);
}

std::unique_ptr<rtnl_route, RoutePut> routeObject(const TunnelRoutes::Route& route) {
    std::unique_ptr<rtnl_route, RoutePut> object(rtnl_route_alloc());
    auto destination = prefix(route.destination, route.prefixLength);
    rtnl_nexthop* hop = rtnl_route_nh_alloc();
    if (!object || !destination || !hop) {
        if (hop)
            rtnl_route_nh_free(hop);
        return nullptr;
    }
    rtnl_route_set_family(object.get(), AF_INET);
    rtnl_route_set_table(object.get(), RT_TABLE_MAIN);
    rtnl_route_set_protocol(object.get(), RTPROT_STATIC);
    rtnl_route_set_type(object.get(), RTN_UNICAST);
    rtnl_route_set_dst(object.get(), destination.get());
    rtnl_route_nh_set_ifindex(hop, route.interfaceIndex);
    if (route.gateway != 0) {
        rtnl_route_set_scope(object.get(), RT_SCOPE_UNIVERSE);
        auto gateway = prefix(route.gateway, 32);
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

// How the kernel reaches an address now (RTM_GETROUTE): the route's type, its gateway and
// its interface.
struct PathToHost {
    std::uint8_t type = RTN_UNSPEC;
    Ipv4 gateway = 0;
    int interfaceIndex = 0;
};

int readPath(nl_msg* message, void* argument) {
    rtnl_route* route = nullptr;
    if (rtnl_route_parse(nlmsg_hdr(message), &route) < 0 || !route)
        return NL_SKIP;
    auto* path = static_cast<PathToHost*>(argument);
    path->type = rtnl_route_get_type(route);
    if (rtnl_nexthop* hop = rtnl_route_nexthop_n(route, 0)) {
        path->interfaceIndex = rtnl_route_nh_get_ifindex(hop);
        if (nl_addr* gateway = rtnl_route_nh_get_gateway(hop);
            gateway && nl_addr_get_family(gateway) == AF_INET && nl_addr_get_len(gateway) == 4) {
            std::uint32_t networkOrder = 0;
            std::memcpy(&networkOrder, nl_addr_get_binary_addr(gateway), 4);
            path->gateway = ntohl(networkOrder);
        }
    }
    rtnl_route_put(route);
    return NL_OK;
}

std::optional<PathToHost> lookUpPath(nl_sock* socket, Ipv4 host) {
    std::unique_ptr<nl_msg, MessageFree> message(nlmsg_alloc_simple(RTM_GETROUTE, 0));
    if (!message)
        return std::nullopt;
    rtmsg header{};
    header.rtm_family = AF_INET;
    header.rtm_dst_len = 32;
    if (nlmsg_append(message.get(), &header, sizeof header, NLMSG_ALIGNTO) < 0 ||
        nla_put_u32(message.get(), RTA_DST, htonl(host)) < 0)
        return std::nullopt;
    if (nl_send_auto(socket, message.get()) < 0)
        return std::nullopt;
    PathToHost path;
    nl_socket_modify_cb(socket, NL_CB_VALID, NL_CB_CUSTOM, readPath, &path);
    if (nl_recvmsgs_default(socket) < 0 || path.type == RTN_UNSPEC)
        return std::nullopt;
    return path;
}

std::string addRoute(nl_sock* socket, const TunnelRoutes::Route& route) {
    const auto object = routeObject(route);
    if (!object)
        return "netlink: out of memory";
    if (const int error = rtnl_route_add(socket, object.get(), NLM_F_EXCL); error < 0)
        return std::string("adding a route: ") + nl_geterror(error);
    return {};
}

} // namespace

TunnelRoutes::~TunnelRoutes() {
    remove();
}

std::string TunnelRoutes::add(int interfaceIndex, Ipv4 server) {
    const Socket socket = connectRoute();
    if (!socket)
        return "netlink: cannot connect";
    const auto path = lookUpPath(socket.get(), server);
    if (!path)
        return "no route to the server";
    // A local server needs no route; an on-link one keeps its own (connected) route.
    if (path->type == RTN_UNICAST && path->gateway != 0) {
        const Route host{server, 32, path->gateway, path->interfaceIndex, 0};
        if (std::string error = addRoute(socket.get(), host); !error.empty())
            return error;
        added_.push_back(host);
    }
    for (const Ipv4 half : {Ipv4(0), Ipv4(0x80000000)}) {
        const Route route{half, 1, 0, interfaceIndex, 0};
        if (std::string error = addRoute(socket.get(), route); !error.empty())
            return error;
        added_.push_back(route);
    }
    return {};
}

std::string TunnelRoutes::addThrough(int interfaceIndex, Ipv4 destination, int prefixLength,
                                     std::uint16_t mtu) {
    const Socket socket = connectRoute();
    if (!socket)
        return "netlink: cannot connect";
    const Route route{destination, prefixLength, 0, interfaceIndex, mtu};
    if (std::string error = addRoute(socket.get(), route); !error.empty())
        return error;
    added_.push_back(route);
    return {};
}

void TunnelRoutes::remove() {
    if (added_.empty())
        return;
    const Socket socket = connectRoute();
    // In reverse: the routes through the tunnel go before the one that carries the tunnel.
    for (auto route = added_.rbegin(); socket && route != added_.rend(); ++route) {
        if (const auto object = routeObject(*route))
            rtnl_route_delete(socket.get(), object.get(), 0); // gone with the interface: fine
    }
    added_.clear();
}

} // namespace vantor::tunnel
