#pragma once

// Owning handles for the libnl objects the TUN device and the tunnel's routes use, and the
// IPv4 prefix both build.

#include "tunnel/ppp/ipcp.h"

#include <arpa/inet.h>
#include <memory>
#include <netlink/addr.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

namespace vantor::tunnel::netlink {

struct SocketFree {
    void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
struct AddrPut {
    void operator()(nl_addr* address) const { nl_addr_put(address); }
};
struct RtnlAddrPut {
    void operator()(rtnl_addr* address) const { rtnl_addr_put(address); }
};
struct LinkPut {
    void operator()(rtnl_link* link) const { rtnl_link_put(link); }
};
struct RoutePut {
    void operator()(rtnl_route* route) const { rtnl_route_put(route); }
};

using Socket = std::unique_ptr<nl_sock, SocketFree>;
using Address = std::unique_ptr<nl_addr, AddrPut>;

// An IPv4 address (host order) with a prefix length; empty when out of memory.
inline Address ipv4Prefix(Ipv4 address, int length) {
    const std::uint32_t networkOrder = htonl(address);
    Address result(nl_addr_build(AF_INET, &networkOrder, 4));
    if (result)
        nl_addr_set_prefixlen(result.get(), length);
    return result;
}

} // namespace vantor::tunnel::netlink
