#pragma once

#include "tunnel/base/dial_error.h"
#include "tunnel/base/unique_fd.h"
#include "tunnel/ppp/ipcp.h"

#include <string>
#include <vector>

namespace vantor::tunnel {

// A TUN interface handed to the dial-up engine: its descriptor, its name and index.
struct OpenedTun {
    UniqueFd fd;
    std::string name;
    int index = 0;
};

// What may leave the machine outside the tunnel while a connection is being made, changed or up.
// IPv6 beyond the local link is always blocked (the lines carry IPv4 only); with the kill switch
// on, IPv4 too, except the carrier to the current line's server, the hosts named here, loopback,
// DHCP, neighbour discovery and the local subnets (without DNS). The caller only names
// addresses: which rules follow from them is decided where the table is kept.
enum class GuardCarrier : std::uint8_t { L2tp, Pptp };
struct GuardState {
    bool killSwitch = false;
    Ipv4 server = 0; // the current line's server; 0 while none is known
    GuardCarrier carrier = GuardCarrier::L2tp;
    std::vector<Ipv4> allowedHosts; // the account service's hosts, the bypass address
    friend bool operator==(const GuardState&, const GuardState&) = default;
};
inline constexpr std::size_t MaxGuardHosts = 16;

// What a dial needs from whoever holds CAP_NET_ADMIN and CAP_NET_RAW: a TUN interface, a raw GRE
// socket, the interface's address and the routes through it. Either this process holds the
// capabilities itself, or the network broker does the work and hands back descriptors. Every
// call may block briefly (a round trip to the broker) and returns why it failed, or empty.
// Calls come from the engine's thread; an implementation used by several engines serialises
// them itself.
class NetworkPrivileges {
public:
    virtual ~NetworkPrivileges() = default;

    // 0 when a dial can get what it needs, else the dial error that says why not (the broker is
    // not running; this user may not use it), asked once before a dial starts.
    virtual int unavailable() = 0;

    // A new non-persistent TUN interface (IFF_TUN | IFF_NO_PI); `namePattern` holds "%d",
    // which the kernel replaces by the first free number. With IFF_VNET_HDR too unless
    // tunOffloadWanted() says no; TunDevice::adopt finds out which and turns the offloads on.
    virtual std::string openTun(const std::string& namePattern, OpenedTun& tun) = 0;
    // The interface's point-to-point address (peer 0: none) and MTU; brings it up.
    virtual std::string configureTun(int interfaceIndex, Ipv4 local, Ipv4 peer,
                                     std::uint16_t mtu) = 0;
    // A raw socket for protocol 47 connected to the server, so it sends there and receives only
    // what comes from there; a holder that limits it passes in only the GRE of our call
    // (`callId`, the key the server sends with) and lets nothing out until bindGre.
    virtual std::string openGre(Ipv4 server, std::uint16_t callId, UniqueFd& socket) = 0;
    // The server's call id is known (its Outgoing-Call-Reply): the socket opened for `callId`
    // may send GRE keyed with `peerCallId`, and only that. Once per socket.
    virtual std::string bindGre(Ipv4 server, std::uint16_t callId, std::uint16_t peerCallId) {
        (void)server;
        (void)callId;
        (void)peerCallId;
        return {};
    }
    // All IPv4 traffic through the interface (0.0.0.0/1, 128.0.0.0/1), after a host route that
    // keeps the server reachable the way it is reached now.
    virtual std::string addTunnelRoutes(int interfaceIndex, Ipv4 server) = 0;
    // Says which server the dial is about to reach, before anything is sent there, so that a
    // holder shared with other users can refuse when one of theirs has taken its address. A
    // holder that is not shared (this process's own privileges) has nothing to check.
    virtual std::string claimServer(Ipv4 server) {
        (void)server;
        return {};
    }
    // Takes away what addTunnelRoutes put in for this interface.
    virtual void removeTunnelRoutes(int interfaceIndex) = 0;
    // A descriptor that hangs up when what was made for this process may be undone behind its
    // back (the broker went away, and a new one undoes the dead one's changes), so that a dial
    // notices at once; invalid when that cannot happen (this process holds the privileges).
    virtual UniqueFd lifeline() { return {}; }
    // Names are resolved through the tunnel: `servers` (1 to 8) become the interface's DNS
    // servers and every name no other link claims goes to them (systemd-resolved's "~."), or,
    // where no resolver service runs and the holder manages the resolver file, they are written
    // there. Undone by revertTunnelDns, and with the interface's holder. A holder that manages no
    // DNS says so and changes nothing.
    virtual std::string setTunnelDns(int interfaceIndex, const std::vector<Ipv4>& servers) {
        (void)interfaceIndex;
        (void)servers;
        return "DNS servers are not managed here";
    }
    virtual void revertTunnelDns(int interfaceIndex) { (void)interfaceIndex; }

    // Puts the guard in place, or replaces it with this state in one step (it never opens in
    // between). It outlives dials: it stays until clearGuard, or until this process's hold on the
    // privileges ends.
    virtual std::string setGuard(const GuardState& state) = 0;
    virtual void clearGuard() = 0;

    // The dial error a dial ends with when one of the calls above fails: by default, this
    // process cannot use the TUN device. A holder that refuses for reasons of its own says so
    // instead; the text the call returned is then the reason shown with it.
    virtual int refusalError() const { return dial_error::NoTunDevice; }
};

} // namespace vantor::tunnel
