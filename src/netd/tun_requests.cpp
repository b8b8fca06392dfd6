#include "netd/broker.h"
#include "netd/request_helpers.h"
#include "tunnel/io/tun_device.h"

namespace vantor::netd {

using tunnel::UniqueFd;
using namespace requests;

namespace {

constexpr std::uint16_t MinimumMtu = 68; // what IPv4 demands of every link

// Only a pattern the kernel numbers itself ("vantor%d"): a plain name could attach to an
// existing persistent TUN interface of someone else.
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
    if (std::string error = device.open(r.name, (r.flags & TunVnetHeader) != 0); !error.empty())
        return failed(error);
    if (std::string error = device.setOwner(c.peer.uid, c.peer.gid); !error.empty())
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
    // lives exactly as long as the client holds it.
    fd = device.release();
    return reply;
}

Reply Broker::configureTun(Connection& c, const Request& r) {
    const auto tun = c.tuns.find(r.interfaceIndex);
    if (tun == c.tuns.end() || interfaceName(r.interfaceIndex) != tun->second.name)
        return status(Status::NotYours, "no TUN interface of this connection has that index");
    if (!isUnicast(r.address) || isLoopback(r.address) ||
        (r.peer != 0 && (!isUnicast(r.peer) || isLoopback(r.peer))))
        return status(Status::Invalid, "the addresses must be unicast");
    if (r.mtu < MinimumMtu)
        return status(Status::Invalid, "an MTU below 68");
    if (std::string error = tunnel::configureInterface(r.interfaceIndex, r.address, r.peer, r.mtu);
        !error.empty())
        return failed(error);
    log(c.peer, "configured " + tun->second.name + " " + addressText(r.address));
    return {};
}

void Broker::forgetVanishedTuns(ConnectionId id, Connection& c) {
    for (auto tun = c.tuns.begin(); tun != c.tuns.end();) {
        if (interfaceName(tun->first) == tun->second.name) {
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
        tun = c.tuns.erase(tun);
    }
}

} // namespace vantor::netd
