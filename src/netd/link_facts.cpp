/*
 * Asks the kernel about links, addresses and default routes over rtnetlink, and deletes a TUN by
 * its index. Every public call opens a netlink socket of its own and closes it on return, so no
 * state is kept from one call to the next. The two default-route questions share one filtered dump
 * of the main table, while the questions about a single link look it up by index and judge it by
 * its kernel type.
 */
#include "netd/link_facts.h"

#include "tunnel/io/netlink_handles.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

namespace vantor::netd {

namespace {

using tunnel::netlink::LinkPut;
using tunnel::netlink::Socket;

struct CacheFree {
    void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};
using Cache = std::unique_ptr<nl_cache, CacheFree>;
using Link = std::unique_ptr<rtnl_link, LinkPut>;

// Leaves `error` alone on success. When connecting fails, the handle frees the socket on the way
// out.
Socket connected(std::string& error) {
    Socket socket(nl_socket_alloc());
    if (!socket) {
        error = "netlink: out of memory";
        return nullptr;
    }
    if (const int failure = nl_connect(socket.get(), NETLINK_ROUTE); failure < 0) {
        error = std::string("netlink: ") + nl_geterror(failure);
        return nullptr;
    }
    return socket;
}

// An IPv4 address of libnl's in host order, or 0.
Ipv4 hostOrder(nl_addr* address) {
    // The length check makes the four-byte copy below fit. An absent address, another family and
    // an odd length all come back as 0.
    if (!address || nl_addr_get_family(address) != AF_INET || nl_addr_get_len(address) != 4)
        return 0;
    std::uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, nl_addr_get_binary_addr(address), 4);
    return ntohl(networkOrder);
}

// Null stands for a bad index, a missing link and a failed query alike. The link found is a
// reference the caller owns.
Link linkAt(nl_sock* socket, int index) {
    rtnl_link* link = nullptr;
    if (index <= 0 || rtnl_link_get_kernel(socket, index, nullptr, &link) < 0)
        return nullptr;
    return Link(link);
}

bool isTun(rtnl_link* link) {
    // Links of some kinds report no type at all, so null must be ruled out before the comparison.
    const char* type = link ? rtnl_link_get_type(link) : nullptr;
    return type && std::strcmp(type, "tun") == 0;
}

} // namespace

std::vector<LinkAddress> linkAddresses(std::string& error) {
    std::vector<LinkAddress> found;
    const Socket socket = connected(error);
    if (!socket)
        return found;
    nl_cache* raw = nullptr;
    if (const int failure = rtnl_addr_alloc_cache(socket.get(), &raw); failure < 0) {
        error = std::string("reading the addresses: ") + nl_geterror(failure);
        return found;
    }
    // Owns the objects walked below, so each entry copies its values out before the cache goes.
    const Cache cache(raw);
    for (nl_object* object = nl_cache_get_first(cache.get()); object;
         object = nl_cache_get_next(object)) {
        auto* address = reinterpret_cast<rtnl_addr*>(object);
        if (rtnl_addr_get_family(address) != AF_INET)
            continue;
        LinkAddress entry;
        entry.interfaceIndex = rtnl_addr_get_ifindex(address);
        entry.local = hostOrder(rtnl_addr_get_local(address));
        entry.peer = hostOrder(rtnl_addr_get_peer(address));
        entry.prefixLength = rtnl_addr_get_prefixlen(address);
        found.push_back(entry);
    }
    return found;
}

namespace {

// The default routes of the main table that leave through a link that is not a TUN.
std::vector<DefaultGateway> physicalDefaultRoutes(std::string& error) {
    std::vector<DefaultGateway> found;
    const Socket socket = connected(error);
    if (!socket)
        return found;
    nl_cache* raw = nullptr;
    if (const int failure = rtnl_route_alloc_cache(socket.get(), AF_INET, 0, &raw); failure < 0) {
        error = std::string("reading the routes: ") + nl_geterror(failure);
        return found;
    }
    const Cache cache(raw);
    for (nl_object* object = nl_cache_get_first(cache.get()); object;
         object = nl_cache_get_next(object)) {
        auto* route = reinterpret_cast<rtnl_route*>(object);
        nl_addr* destination = rtnl_route_get_dst(route);
        if (rtnl_route_get_table(route) != RT_TABLE_MAIN ||
            rtnl_route_get_type(route) != RTN_UNICAST ||
            (destination && nl_addr_get_prefixlen(destination) != 0) ||
            rtnl_route_get_nnexthops(route) != 1)
            continue;
        rtnl_nexthop* hop = rtnl_route_nexthop_n(route, 0);
        // A route without a gateway gets 0 here and stays in the list; the callers decide whether
        // that matters.
        DefaultGateway entry{hostOrder(rtnl_route_nh_get_gateway(hop)),
                             rtnl_route_nh_get_ifindex(hop), rtnl_route_get_priority(route)};
        // The dump is already complete in memory, so the same socket is free for this lookup.
        if (entry.interfaceIndex <= 0 || isTun(linkAt(socket.get(), entry.interfaceIndex).get()))
            continue;
        found.push_back(entry);
    }
    return found;
}

} // namespace

std::vector<DefaultGateway> physicalDefaultGateways(std::string& error) {
    std::vector<DefaultGateway> found = physicalDefaultRoutes(error);
    // A route straight onto the link names no next hop, so it is no gateway to offer.
    std::erase_if(found, [](const DefaultGateway& route) { return route.gateway == 0; });
    return found;
}

int defaultRouteLink() {
    std::string error;
    const std::vector<DefaultGateway> routes = physicalDefaultRoutes(error);
    // With metrics 600 and 100 the second route wins; of equal metrics the first in the dump does.
    // A failed query gives an empty list, and so 0.
    const auto best = std::min_element(
        routes.begin(), routes.end(),
        [](const DefaultGateway& a, const DefaultGateway& b) { return a.metric < b.metric; });
    return best == routes.end() ? 0 : best->interfaceIndex;
}

bool isTunInterface(int index) {
    std::string error;
    const Socket socket = connected(error);
    return socket && isTun(linkAt(socket.get(), index).get());
}

bool interfaceExists(int index) {
    std::string error;
    const Socket socket = connected(error);
    // Without netlink nothing can be known: the link is taken to be there still.
    return !socket || linkAt(socket.get(), index) != nullptr;
}

std::string deleteTunInterface(int index) {
    std::string error;
    const Socket socket = connected(error);
    if (!socket)
        return error;
    const Link link = linkAt(socket.get(), index);
    // The index may belong to another link by now, so the type is checked before anything is
    // deleted.
    if (!isTun(link.get()))
        return {}; // gone already (a TUN nobody made persistent goes with its descriptor)
    const Link which(rtnl_link_alloc());
    if (!which)
        return "netlink: out of memory";
    // The request carries the index alone, so a renamed interface is still found.
    rtnl_link_set_ifindex(which.get(), index);
    // A link that vanished between the lookup and this request counts as deleted.
    if (const int failure = rtnl_link_delete(socket.get(), which.get());
        failure < 0 && failure != -NLE_NODEV && failure != -NLE_OBJ_NOTFOUND)
        return std::string("deleting the TUN interface: ") + nl_geterror(failure);
    return {};
}

} // namespace vantor::netd
