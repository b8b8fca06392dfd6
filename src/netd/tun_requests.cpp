#include "netd/broker.h"
#include "netd/link_facts.h"
#include "netd/request_helpers.h"
#include "tunnel/io/tun_device.h"

#include <algorithm>

namespace vantor::netd {

using tunnel::UniqueFd;
using namespace requests;

namespace {

constexpr std::uint16_t MinimumMtu = 68; // what IPv4 demands of every link

// Every TUN of the broker's is called this, numbered by the kernel. The caller's wish is not
// asked: names like eth%d, wg%d or docker%d are what firewall zones and network configurations
// trust, and a plain name could attach to another's persistent interface.
constexpr const char* TunNamePattern = "vantor%d";

// A pattern as the protocol has always asked for one: plain characters and one "%d". What it
// says beyond that is not used (the broker names its TUNs itself), but a caller that sends
// something else has it wrong, and is told so.
bool validNamePattern(const std::string& name) {
    if (name.empty() || name.size() > MaxInterfaceName)
        return false;
    const auto marker = name.find("%d");
    if (marker == std::string::npos || name.find("%d", marker + 2) != std::string::npos)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == marker || i == marker + 1)
            continue;
        const char c = name[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain)
            return false;
    }
    return true;
}

} // namespace

Reply Broker::openTun(ConnectionId id, Connection& c, const Request& r, UniqueFd& fd) {
    if (!validNamePattern(r.name))
        return status(Status::Invalid, "an interface name pattern with one %d");
    if ((r.flags & ~KnownTunFlags) != 0)
        return status(Status::Invalid, "unknown TUN flags");
    forgetVanishedTuns(id, c);
    if (c.tuns.size() >= limits_.tunsPerConnection)
        return status(Status::Exhausted);
    tunnel::TunDevice device;
    if (std::string error = device.open(TunNamePattern, (r.flags & TunVnetHeader) != 0);
        !error.empty())
        return failed(error);
    if (std::string error = device.setOwner(c.peer.uid, c.peer.gid); !error.empty())
        return failed(error);
    // Recorded before the caller holds it: a broker that dies after this deletes it on its next
    // start, even once the caller has made it persistent.
    if (std::string error = record(JournalEntry::ofTun(device.index())); !error.empty())
        return failed(error);
    Reply reply;
    reply.interfaceIndex = device.index();
    reply.text = device.name();
    c.tuns[device.index()].name = device.name();
    log(c.peer, "opened " + device.name());
    // A guarded caller's new interface is the tunnel: let it through before it carries anything.
    if (c.guard)
        if (std::string error = refreshFirewall(); !error.empty())
            return failed(error);
    // Non-persistent: once our copy of the descriptor is closed after the reply, the interface
    // lives exactly as long as the client holds it, unless the client makes it persistent
    // (TUNSETPERSIST needs no privilege on an attached descriptor); then it lives until the
    // connection closes, when deleteTuns takes it away.
    fd = device.release();
    return reply;
}

Reply Broker::configureTun(Connection& c, const Request& r) {
    const auto tun = c.tuns.find(r.interfaceIndex);
    if (tun == c.tuns.end() || interfaceName(r.interfaceIndex) != tun->second.name)
        return status(Status::NotYours, "no TUN interface of this connection has that index");
    if (tun->second.configured)
        return status(Status::Invalid, "the interface has its addresses already");
    if (!isUnicast(r.address) || isLoopback(r.address) ||
        (r.peer != 0 && (!isUnicast(r.peer) || isLoopback(r.peer))))
        return status(Status::Invalid, "the addresses must be unicast");
    if (r.mtu < MinimumMtu)
        return status(Status::Invalid, "an MTU below 68");
    for (const auto& [address, local] : {std::pair{r.address, true}, std::pair{r.peer, false}}) {
        if (address == 0)
            continue;
        if (std::string why = addressRefusal(c, r.interfaceIndex, address, local); !why.empty())
            return status(Status::Invalid, why);
    }
    // Once, whatever happens next: a second pair would be a second chance at an address.
    tun->second.configured = true;
    tun->second.local = r.address;
    tun->second.peer = r.peer;
    if (std::string error = tunnel::configureInterface(r.interfaceIndex, r.address, r.peer, r.mtu);
        !error.empty())
        return failed(error);
    log(c.peer, "configured " + tun->second.name + " " + tunnel::ipv4Text(r.address));
    return {};
}

std::string Broker::addressRefusal(const Connection& c, int index, Ipv4 address, bool local) const {
    const std::string which = local ? "the local address " : "the peer address ";
    if (serverOfOther(c, address))
        return which + tunnel::ipv4Text(address) + " is another connection's server";
    std::string error;
    const std::vector<LinkAddress> addresses = linkAddresses(error);
    if (!error.empty())
        return error;
    for (const LinkAddress& held : addresses) {
        // This connection's own TUNs may share addresses (the next dial to the same server
        // starts while the old link says goodbye).
        if (held.interfaceIndex == index || c.tuns.contains(held.interfaceIndex))
            continue;
        // A local address catches what any user sends there; a peer address equal to another
        // link's peer is that link's business (servers hand every caller the same one).
        if (address == held.local || (local && address == held.peer))
            return which + tunnel::ipv4Text(address) + " is in use on " +
                   interfaceName(held.interfaceIndex);
        const Ipv4 subnet = held.peer != 0 ? held.peer : held.local;
        if (held.prefixLength < 32 && inSubnet(address, subnet, held.prefixLength))
            return which + tunnel::ipv4Text(address) + " is inside the subnet of " +
                   interfaceName(held.interfaceIndex);
    }
    return {};
}

void Broker::forgetVanishedTuns(ConnectionId id, Connection& c) {
    for (auto tun = c.tuns.begin(); tun != c.tuns.end();) {
        // Renamed is still there: it counts until it is gone.
        if (interfaceExists(tun->first)) {
            ++tun;
            continue;
        }
        // The client closed it: the routes through it went with it (deleting settles the
        // journal), and the host route to its server is one user lighter.
        for (auto route = tun->second.routes.rbegin(); route != tun->second.routes.rend(); ++route)
            deleteRouteJournalled(*route);
        releaseHostRoute(id, tun->second);
        if (c.dnsLinks.erase(tun->first) != 0)
            undoDns(tun->first, true);
        forget(JournalEntry::ofTun(tun->first));
        tun = c.tuns.erase(tun);
    }
}

void Broker::deleteTuns(Connection& c) {
    for (const auto& [index, tun] : c.tuns) {
        if (std::string error = deleteTunInterface(index); !error.empty())
            log(c.peer, tun.name + " not deleted: " + error);
        forget(JournalEntry::ofTun(index));
    }
    c.tuns.clear();
}

std::optional<Reply> Broker::claimServer(ConnectionId id, Connection& c, Ipv4 server) {
    if (server == 0 || !isUnicast(server))
        return std::nullopt; // the request's own checks answer it
    for (const auto& [otherId, other] : connections_) {
        if (&other == &c)
            continue;
        for (const auto& [index, tun] : other.tuns)
            if (tun.configured && (tun.local == server || tun.peer == server))
                return status(Status::NotYours, "the server " + tunnel::ipv4Text(server) +
                                                    " is an address of another connection's TUN");
        for (const tunnel::IpRoute& route : other.bypassRoutes)
            if (route.destination == server && !ownServer(other, server))
                return status(Status::NotYours, "another connection has a route to the server " +
                                                    tunnel::ipv4Text(server));
    }
    if (!ownServer(c, server)) {
        // A few are enough for a dial and the next; a caller that names more forgets its
        // oldest, so that it cannot fence off addresses others need.
        constexpr std::size_t ServersKept = 4;
        if (c.servers.size() >= ServersKept) {
            unpinServer(id, c, c.servers.front());
            c.servers.erase(c.servers.begin());
        }
        c.servers.push_back(server);
    }
    if (const std::string error = pinServer(id, c, server); !error.empty())
        return status(Status::Failed,
                      "no host route to the server " + tunnel::ipv4Text(server) + ": " + error);
    return std::nullopt;
}

bool Broker::ownServer(const Connection& c, Ipv4 address) const {
    return std::find(c.servers.begin(), c.servers.end(), address) != c.servers.end();
}

bool Broker::serverOfOther(const Connection& c, Ipv4 address) const {
    return std::any_of(connections_.begin(), connections_.end(), [&](const auto& entry) {
        return &entry.second != &c && ownServer(entry.second, address);
    });
}

} // namespace vantor::netd
