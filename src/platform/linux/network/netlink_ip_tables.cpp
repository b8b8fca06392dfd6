/*
 * Reads the kernel's IPv4 routes, neighbours and links over one rtnetlink socket, turns them into
 * the rows of the IP helper tables, and adds or deletes routes described by such rows. The table
 * and route methods call load() first, which opens the socket on first use; without a socket they
 * report notSupported(). Routes and neighbours are streamed through dump(), while adapters() joins
 * libnl caches of links and addresses with the default routes from readRoutes() and the servers
 * from systemDnsServers(). Addresses stay in network byte order in the rows. libnl's negative
 * errors leave these methods as positive codes, with 0 for success.
 */
#include "platform/linux/network/netlink_ip_tables.h"

#include "platform/linux/network/system_dns_servers.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QUuid>
#include <algorithm>
#include <arpa/inet.h>
#include <bit>
#include <cstring>
#include <functional>
#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>
#include <tuple>

Q_LOGGING_CATEGORY(lcNetlink, "vantor.netconf.netlink")

namespace vantor {

namespace {

// A fixed namespace for the adapter names, so an interface keeps its name across runs.
const QUuid AdapterNamespace(QStringLiteral("{6f1c2a4e-93b5-4d0e-8a71-5c3e0b9d27f4}"));

// The IPv4 address of a libnl address, as the system tables hold it (first octet lowest).
Ipv4Raw rawOf(nl_addr* address) {
    // A missing address, another family or another length gives 0, which callers read as "none":
    // an on-link route has no gateway, and a default route need not carry a destination.
    if (!address || nl_addr_get_family(address) != AF_INET || nl_addr_get_len(address) != 4)
        return 0;
    Ipv4Raw raw = 0;
    std::memcpy(&raw, nl_addr_get_binary_addr(address), 4);
    return raw;
}

// Host-order value for comparisons: first octet most significant.
std::uint32_t ordered(Ipv4Raw raw) {
    return ntohl(raw);
}

// The inverse of prefixOf(), in network byte order. For 24, 0xFFFFFFFF >> 24 is 0xFF and its
// complement 0xFFFFFF00, which is 255.255.255.0. Lengths of 32 and above are answered apart
// because shifting a 32-bit value by 32 is undefined, as is shifting by a negative count; 0 gives
// the empty mask of a default route.
Ipv4Raw maskOf(int prefixLength) {
    if (prefixLength <= 0)
        return 0;
    return htonl(prefixLength >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength));
}

// The prefix length of a contiguous mask; -1 for any other mask.
int prefixOf(Ipv4Raw mask) {
    const std::uint32_t bits = ntohl(mask);
    const int length = std::countl_one(bits);
    return (length == 32 || (bits << length) == 0) ? length : -1;
}

// Copies the bytes, so a row stays valid after the libnl object they came from is released. No
// address gives an empty array.
QByteArray bytesOf(nl_addr* address) {
    if (!address)
        return {};
    return QByteArray(static_cast<const char*>(nl_addr_get_binary_addr(address)),
                      qsizetype(nl_addr_get_len(address)));
}

// Route protocols of the kernel as the IP helper protocol numbers.
std::uint32_t protocolOf(int kernelProtocol) {
    switch (kernelProtocol) {
    case RTPROT_REDIRECT:
        return 4; // ICMP
    case RTPROT_KERNEL:
        return 2; // LOCAL
    case RTPROT_BOOT:
    case RTPROT_STATIC:
    case RTPROT_DHCP:
        return 3; // NETMGMT
    case RTPROT_RA:
        return 4; // ICMP
    case RTPROT_RIP:
        return 8;
    case RTPROT_ISIS:
        return 9;
    case RTPROT_OSPF:
        return 13;
    case RTPROT_BGP:
        return 14;
    default:
        return 1; // OTHER
    }
}

// The kernel protocol a created route is marked with: a route copied from a kernel route is the
// program's own, never the kernel's.
int kernelProtocolOf(std::uint32_t protocol) {
    // A protocol does not survive the round trip through a row: a DHCP route reads as 3 and is
    // created again as RTPROT_STATIC, and a kernel route reads as 2, is created as RTPROT_BOOT and
    // then reads as 3.
    switch (protocol) {
    case 2:
        return RTPROT_BOOT;
    case 4:
        return RTPROT_REDIRECT;
    default:
        return RTPROT_STATIC;
    }
}

// IANA interface types of the link types.
std::uint32_t interfaceTypeOf(unsigned int arpType, const QString& name) {
    switch (arpType) {
    case ARPHRD_ETHER:
        // A wireless interface commonly reports the Ethernet link type too, so the link type alone
        // cannot tell the two apart; the "wireless" directory in sysfs decides between 71 and 6.
        return QFileInfo::exists(QStringLiteral("/sys/class/net/%1/wireless").arg(name)) ? 71 : 6;
    case ARPHRD_LOOPBACK:
        return 24;
    case ARPHRD_PPP:
        return 23;
    case ARPHRD_IEEE1394:
        return 144;
    case ARPHRD_IEEE80211:
        return 71;
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
        return 131;
    default:
        return 1;
    }
}

// The state is a set of NUD_ bits, so the order of the tests decides when several are set: a
// permanent entry counts as static whatever else is set. A state with none of the tested bits
// falls through to 1.
std::uint32_t arpTypeOf(int state) {
    if (state & (NUD_PERMANENT | NUD_NOARP))
        return 4; // Static
    if (state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE))
        return 3; // Dynamic
    if (state & (NUD_FAILED | NUD_INCOMPLETE))
        return 2; // Invalid
    return 1;     // Other
}

// One dump request whose every answer goes to `each` as it arrives, without a cache (a cache would
// merge routes that differ only in their next hop).
int dump(nl_sock* socket, int type, void* header, size_t headerSize,
         const std::function<void(nl_msg*)>& each) {
    int error = nl_send_simple(socket, type, NLM_F_DUMP, header, headerSize);
    if (error < 0)
        return error;
    // The handler goes into a clone of the socket's callback set, so the socket's own set stays as
    // it was for the cache and route requests that use the same socket. nl_socket_get_cb() takes a
    // reference, which is given back as soon as the clone is made.
    nl_cb* base = nl_socket_get_cb(socket);
    nl_cb* callbacks = nl_cb_clone(base);
    nl_cb_put(base);
    if (!callbacks)
        return -NLE_NOMEM;
    // libnl takes a plain function pointer, so this lambda captures nothing and gets `each`
    // through the argument pointer. That pointer is only used while nl_recvmsgs() runs below,
    // within the lifetime of the caller's function.
    auto onValid = [](nl_msg* message, void* argument) -> int {
        (*static_cast<const std::function<void(nl_msg*)>*>(argument))(message);
        return NL_OK;
    };
    nl_cb_set(callbacks, NL_CB_VALID, NL_CB_CUSTOM, onValid,
              const_cast<std::function<void(nl_msg*)>*>(&each));
    // Receives until the dump ends, calling the handler once per valid message. An error can
    // therefore come after some messages were already handed over, which is why the callers clear
    // their rows on failure.
    error = nl_recvmsgs(socket, callbacks);
    nl_cb_put(callbacks);
    return error < 0 ? error : 0;
}

// Frees a libnl cache on leaving the scope, so adapters() can return early after the first cache
// was filled and the second failed. A cache that was never allocated stays null and is skipped.
struct CacheOwner {
    nl_cache* cache = nullptr;
    ~CacheOwner() {
        if (cache)
            nl_cache_free(cache);
    }
};

// Fills a route object of libnl from a row: main table, the row's destination, next hop,
// interface and first metric.
rtnl_route* routeObject(const RouteRow& row, int prefixLength, bool forCreation) {
    rtnl_route* route = rtnl_route_alloc();
    rtnl_route_set_family(route, AF_INET);
    rtnl_route_set_table(route, RT_TABLE_MAIN);
    nl_addr* destination = nl_addr_build(AF_INET, &row.destination, 4);
    nl_addr_set_prefixlen(destination, prefixLength);
    rtnl_route_set_dst(route, destination);
    // The route holds its own reference to the address, so the one from nl_addr_build() is dropped
    // here; the gateway below is handled the same way.
    nl_addr_put(destination);
    rtnl_route_set_priority(route, row.metric1);
    if (forCreation) {
        rtnl_route_set_type(route, RTN_UNICAST);
        rtnl_route_set_protocol(route, std::uint8_t(kernelProtocolOf(row.protocol)));
        // A route with a gateway gets universe scope. One without reaches its destination directly
        // on the link and gets link scope.
        rtnl_route_set_scope(route, row.nextHop != 0 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK);
    } else {
        // A deletion names the route by destination, next hop, interface and metric; any type,
        // protocol and scope match.
        rtnl_route_set_type(route, RTN_UNSPEC);
        // These values act as wildcards in a deletion, so a route that DHCP or the kernel
        // installed can be deleted from a row whose protocol number no longer says which of them
        // it was.
        rtnl_route_set_protocol(route, RTPROT_UNSPEC);
        rtnl_route_set_scope(route, RT_SCOPE_NOWHERE);
    }
    rtnl_nexthop* hop = rtnl_route_nh_alloc();
    rtnl_route_nh_set_ifindex(hop, int(row.interfaceIndex));
    if (row.nextHop != 0) {
        nl_addr* gateway = nl_addr_build(AF_INET, &row.nextHop, 4);
        rtnl_route_nh_set_gateway(hop, gateway);
        nl_addr_put(gateway);
    }
    // The route takes over the next hop and frees it with itself, so it is not released
    // separately. The caller owns the returned route and must give it back with rtnl_route_put().
    rtnl_route_add_nexthop(route, hop);
    return route;
}

} // namespace

NetlinkIpTables::NetlinkIpTables() = default;

NetlinkIpTables::~NetlinkIpTables() {
    if (m_socket)
        nl_socket_free(m_socket);
}

// Hashes the interface name into a version 5 UUID, so the same name gives the same adapter name in
// any run, and a renamed interface gets a new one. Changing the namespace constant would change
// the result for all interfaces.
QString NetlinkIpTables::adapterNameOf(const QString& interfaceName) {
    return QUuid::createUuidV5(AdapterNamespace, interfaceName)
        .toString(QUuid::WithBraces)
        .toUpper();
}

// Opens the socket at most once per object. Later calls repeat the first outcome, so a failed
// attempt is not retried and its warning is logged once.
bool NetlinkIpTables::load() {
    if (m_tried)
        return m_socket != nullptr;
    m_tried = true;
    nl_sock* socket = nl_socket_alloc();
    if (!socket)
        return false;
    const int error = nl_connect(socket, NETLINK_ROUTE);
    if (error < 0) {
        // nl_geterror() ignores the sign, so it takes the negative code here as well as the
        // positive ones that errorMessage() is given.
        qCWarning(lcNetlink) << "rtnetlink cannot be reached:" << nl_geterror(error);
        nl_socket_free(socket);
        return false;
    }
    // Large tables arrive in bursts; a larger receive buffer keeps the dump from overrunning.
    nl_socket_set_buffer_size(socket, 4 * 1024 * 1024, 0);
    m_socket = socket;
    return true;
}

// Positive like the other codes this class returns, so errorMessage() can describe it and no
// caller can mistake it for success.
int NetlinkIpTables::notSupported() const {
    return NLE_OPNOTSUPP;
}

QString NetlinkIpTables::errorMessage(int error) const {
    return QString::fromUtf8(nl_geterror(error));
}

IpTable<RouteRow> NetlinkIpTables::routes() {
    return readRoutes(false);
}

// Asks for the IPv4 routes of all tables and keeps those of the main one. A route with several
// next hops becomes one row showing the first of them. Rows come back sorted by destination, mask,
// next hop, interface and metric; adapters() relies on the next hop order for gateways of equal
// metric.
IpTable<RouteRow> NetlinkIpTables::readRoutes(bool defaultRoutesOnly) {
    IpTable<RouteRow> table;
    if (!load()) {
        table.error = notSupported();
        return table;
    }
    rtmsg request{};
    request.rtm_family = AF_INET;
    const int error = dump(m_socket, RTM_GETROUTE, &request, sizeof request, [&](nl_msg* message) {
        nlmsghdr* header = nlmsg_hdr(message);
        // The fixed header already tells the prefix length and the table, so other routes are
        // dropped before rtnl_route_parse() allocates anything; this early return has nothing to
        // release.
        if (defaultRoutesOnly) {
            const auto* fixed = static_cast<const rtmsg*>(nlmsg_data(header));
            if (fixed->rtm_dst_len != 0 || fixed->rtm_table != RT_TABLE_MAIN)
                return;
        }
        rtnl_route* route = nullptr;
        // A message that cannot be parsed is passed over, and the rest of the table is still read.
        if (rtnl_route_parse(header, &route) < 0 || !route)
            return;
        if (rtnl_route_get_family(route) == AF_INET &&
            rtnl_route_get_table(route) == RT_TABLE_MAIN) {
            RouteRow row;
            nl_addr* destination = rtnl_route_get_dst(route);
            row.destination = rawOf(destination);
            // A default route ends up with destination 0 and mask 0, the pair adapters() looks for
            // when it collects gateways.
            row.mask = maskOf(destination ? int(nl_addr_get_prefixlen(destination)) : 0);
            if (rtnl_route_get_nnexthops(route) > 0) {
                rtnl_nexthop* hop = rtnl_route_nexthop_n(route, 0);
                row.nextHop = rawOf(rtnl_route_nh_get_gateway(hop));
                row.interfaceIndex = std::uint32_t(rtnl_route_nh_get_ifindex(hop));
            }
            switch (rtnl_route_get_type(route)) {
            case RTN_UNICAST:
                // A unicast route is 4 when it goes through a gateway and 3 when its destination
                // is on the link, so the next hop has to be read before this switch.
                row.type = row.nextHop != 0 ? 4 : 3;
                break;
            case RTN_BLACKHOLE:
            case RTN_UNREACHABLE:
            case RTN_PROHIBIT:
                row.type = 2;
                break;
            default:
                row.type = 1;
            }
            row.protocol = protocolOf(rtnl_route_get_protocol(route));
            row.metric1 = rtnl_route_get_priority(route);
            table.rows.append(row);
        }
        rtnl_route_put(route);
    });
    if (error < 0) {
        table.error = -error;
        // The dump may have stopped midway. Dropping the rows keeps a partial table from being
        // taken for the whole one.
        table.rows.clear();
        return table;
    }
    std::sort(table.rows.begin(), table.rows.end(), [](const RouteRow& a, const RouteRow& b) {
        return std::tuple(ordered(a.destination), ordered(a.mask), ordered(a.nextHop),
                          a.interfaceIndex,
                          a.metric1) < std::tuple(ordered(b.destination), ordered(b.mask),
                                                  ordered(b.nextHop), b.interfaceIndex, b.metric1);
    });
    return table;
}

// Streams the IPv4 neighbours into rows in the order the kernel sends them, without sorting. On an
// error the rows read so far are dropped, as in readRoutes().
IpTable<ArpRow> NetlinkIpTables::arpCache() {
    IpTable<ArpRow> table;
    if (!load()) {
        table.error = notSupported();
        return table;
    }
    ndmsg request{};
    request.ndm_family = AF_INET;
    const int error = dump(m_socket, RTM_GETNEIGH, &request, sizeof request, [&](nl_msg* message) {
        rtnl_neigh* neighbour = nullptr;
        if (rtnl_neigh_parse(nlmsg_hdr(message), &neighbour) < 0 || !neighbour)
            return;
        if (rtnl_neigh_get_family(neighbour) == AF_INET) {
            ArpRow row;
            row.interfaceIndex = std::uint32_t(rtnl_neigh_get_ifindex(neighbour));
            // An entry that is still being resolved may have no link-layer address; its row then
            // has an empty hardware address and is kept.
            row.hardwareAddress = bytesOf(rtnl_neigh_get_lladdr(neighbour));
            row.address = rawOf(rtnl_neigh_get_dst(neighbour));
            row.type = arpTypeOf(rtnl_neigh_get_state(neighbour));
            table.rows.append(row);
        }
        rtnl_neigh_put(neighbour);
    });
    if (error < 0) {
        table.error = -error;
        table.rows.clear();
    }
    return table;
}

// Builds one row per link other than loopback, whether or not it has an IPv4 address. The two
// caches and the default routes are separate requests made one after the other on the same socket;
// if one fails, the table comes back with its error and no rows.
IpTable<AdapterRow> NetlinkIpTables::adapters() {
    IpTable<AdapterRow> table;
    if (!load()) {
        table.error = notSupported();
        return table;
    }
    CacheOwner links;
    CacheOwner addresses;
    int error = rtnl_link_alloc_cache(m_socket, AF_UNSPEC, &links.cache);
    if (error >= 0)
        error = rtnl_addr_alloc_cache(m_socket, &addresses.cache);
    // The routes are asked for only when both caches were filled. Otherwise an empty table stands
    // in and the cache error is the one reported.
    const IpTable<RouteRow> routeTable = error >= 0 ? readRoutes(true) : IpTable<RouteRow>{};
    if (error < 0 || routeTable.error != 0) {
        table.error = error < 0 ? -error : routeTable.error;
        return table;
    }

    // Default routes by interface: the adapter's gateways, lowest metric first.
    QHash<std::uint32_t, QList<std::pair<std::uint32_t, Ipv4Raw>>> gateways;
    // On-link default routes, such as those of many point-to-point links, have next hop 0 and name
    // no gateway, so they are left out.
    for (const RouteRow& route : routeTable.rows)
        if (route.destination == 0 && route.mask == 0 && route.nextHop != 0)
            gateways[route.interfaceIndex].append({route.metric1, route.nextHop});

    // Read once, so lease ends computed for different adapters share the same starting time.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    for (nl_object* object = nl_cache_get_first(links.cache); object;
         object = nl_cache_get_next(object)) {
        rtnl_link* link = reinterpret_cast<rtnl_link*>(object);
        // Loopback is not a network adapter.
        if (rtnl_link_get_flags(link) & IFF_LOOPBACK)
            continue;
        AdapterRow row;
        const QString name = QString::fromUtf8(rtnl_link_get_name(link));
        row.adapterName = adapterNameOf(name);
        row.description = name;
        row.hardwareAddress = bytesOf(rtnl_link_get_addr(link));
        row.interfaceIndex = std::uint32_t(rtnl_link_get_ifindex(link));
        row.interfaceType = interfaceTypeOf(rtnl_link_get_arptype(link), name);
        row.currentAddress = QStringLiteral("  0.  0.  0.  0");
        row.currentMask = row.currentAddress;

        // The address cache covers all interfaces and both IP families, so it is scanned in full
        // for each link and filtered by family and index.
        for (nl_object* item = nl_cache_get_first(addresses.cache); item;
             item = nl_cache_get_next(item)) {
            rtnl_addr* address = reinterpret_cast<rtnl_addr*>(item);
            if (rtnl_addr_get_family(address) != AF_INET ||
                std::uint32_t(rtnl_addr_get_ifindex(address)) != row.interfaceIndex)
                continue;
            // The local address is the interface's own; on a point-to-point link the peer's
            // address is a separate attribute.
            const Ipv4Raw local = rawOf(rtnl_addr_get_local(address));
            const Ipv4Raw mask = maskOf(rtnl_addr_get_prefixlen(address));
            char text[INET_ADDRSTRLEN];
            char maskText[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &local, text, sizeof text);
            inet_ntop(AF_INET, &mask, maskText, sizeof maskText);
            row.addresses.append({QString::fromLatin1(text), QString::fromLatin1(maskText)});
            // An address with a lifetime was leased (DHCP); a configured one is permanent.
            if (!(rtnl_addr_get_flags(address) & IFA_F_PERMANENT)) {
                row.dhcpEnabled = true;
                const std::uint32_t valid = rtnl_addr_get_valid_lifetime(address);
                // The lifetime is in seconds from now, and 0xFFFFFFFF means it has no end. With
                // now at 1000 and 3600 seconds left, the lease ends at 4600. The first address
                // with a finite lifetime sets the value; later ones leave it alone.
                if (valid != 0xFFFFFFFFu && row.leaseExpires == 0)
                    row.leaseExpires = now + valid;
            }
        }

        QList<std::pair<std::uint32_t, Ipv4Raw>> own = gateways.value(row.interfaceIndex);
        // Stable, so gateways of equal metric keep the next hop order of readRoutes(). Metrics 600
        // and 100 come out as 100, 600, which puts the preferred gateway first.
        std::stable_sort(own.begin(), own.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [metric, gateway] : own) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &gateway, text, sizeof text);
            row.gateways << QString::fromLatin1(text);
        }

        // These come from the resolver's files rather than from netlink. An adapter without
        // servers of its own can show the global ones, because systemDnsServers() falls back to
        // them.
        row.dnsServers = systemDnsServers(int(row.interfaceIndex));
        if (!row.dnsServers.isEmpty())
            row.currentDnsServer = row.dnsServers.first();
        table.rows.append(row);
    }
    // The system's order is the order of the interface indexes.
    std::sort(table.rows.begin(), table.rows.end(), [](const AdapterRow& a, const AdapterRow& b) {
        return a.interfaceIndex < b.interfaceIndex;
    });
    return table;
}

// Adds the route to the main table. A mask with gaps is refused before the kernel is asked, since
// a route can only carry a prefix length; mask 0 is valid and makes a default route.
int NetlinkIpTables::createRoute(const RouteRow& row) {
    if (!load())
        return notSupported();
    const int prefixLength = prefixOf(row.mask);
    if (prefixLength < 0)
        return NLE_INVAL;
    rtnl_route* route = routeObject(row, prefixLength, true);
    // NLM_F_EXCL makes the call fail when such a route is already there, instead of quietly
    // accepting or replacing it.
    const int error = rtnl_route_add(m_socket, route, NLM_F_EXCL);
    rtnl_route_put(route);
    return error < 0 ? -error : 0;
}

// Uses the same mask rule as createRoute(), but builds the object with wildcards for type,
// protocol and scope. The next hop, interface and metric of the row still have to fit the route.
int NetlinkIpTables::deleteRoute(const RouteRow& row) {
    if (!load())
        return notSupported();
    const int prefixLength = prefixOf(row.mask);
    if (prefixLength < 0)
        return NLE_INVAL;
    rtnl_route* route = routeObject(row, prefixLength, false);
    const int error = rtnl_route_delete(m_socket, route, 0);
    rtnl_route_put(route);
    return error < 0 ? -error : 0;
}

} // namespace vantor
