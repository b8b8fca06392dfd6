/*
 * Does privileged network work inside the calling process and reports failures as text, an empty
 * string meaning success. One mutex guards the guard state, the TUN names and the routes, which
 * callers on several threads may share. Opening a TUN and setting a guard meet in
 * applyGuardLocked(), which hands the keeper the current state with the interfaces that still
 * exist, so either order ends with the same table inputs.
 */
#include "tunnel/in_process_privileges.h"

#include "tunnel/io/tun_device.h"
#include "tunnel/pptp/gre_socket.h"

#include <algorithm>
#include <fstream>
#include <linux/capability.h>
#include <net/if.h>
#include <string>

namespace vantor::tunnel {

bool InProcessPrivileges::processHoldsCapabilities() {
    // The effective set as the kernel reports it; no libcap for one line of /proc.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0)
            continue;
        const unsigned long long effective = std::stoull(line.substr(7), nullptr, 16);
        // Capabilities are bit numbers: CAP_NET_ADMIN is 12 and CAP_NET_RAW is 13, so the mask is
        // 0x3000. An effective set of 0x1000 fails, since both bits must be present.
        const unsigned long long needed = (1ULL << CAP_NET_ADMIN) | (1ULL << CAP_NET_RAW);
        return (effective & needed) == needed;
    }
    return false;
}

InProcessPrivileges::InProcessPrivileges(GuardKeeper keeper) : keeper_(std::move(keeper)) {}

InProcessPrivileges::~InProcessPrivileges() {
    clearGuard();
}

std::string InProcessPrivileges::openTun(const std::string& namePattern, OpenedTun& tun) {
    TunDevice device;
    if (std::string error = device.open(namePattern, tunOffloadWanted()); !error.empty())
        return error;
    tun.name = device.name();
    tun.index = device.index();
    // From here the caller's OpenedTun owns the descriptor; only the name is remembered here.
    tun.fd = device.release();
    std::lock_guard lock(mutex_);
    forgetVanishedTunsLocked();
    tunNames_.push_back(tun.name);
    // A guarded process's new interface carries its tunnel: let it through before it is used.
    if (guard_)
        if (std::string error = applyGuardLocked(); !error.empty())
            return error;
    return {};
}

std::string InProcessPrivileges::setGuard(const GuardState& state) {
    if (!keeper_)
        return "this process cannot keep a firewall table";
    if (state.allowedHosts.size() > MaxGuardHosts)
        return "too many hosts outside the tunnel";
    std::lock_guard lock(mutex_);
    // Kept for a refused change: later calls to openTun() reapply guard_, so it must match what
    // the keeper last accepted.
    const std::optional<GuardState> previous = guard_;
    guard_ = state;
    std::string error = applyGuardLocked();
    if (!error.empty())
        guard_ = previous; // the table is as it was
    return error;
}

void InProcessPrivileges::clearGuard() {
    std::lock_guard lock(mutex_);
    if (!guard_)
        return;
    guard_.reset();
    if (keeper_)
        keeper_(nullptr, {});
}

void InProcessPrivileges::forgetVanishedTunsLocked() {
    std::erase_if(tunNames_,
                  [](const std::string& name) { return ::if_nametoindex(name.c_str()) == 0; });
}

// Needs mutex_ held and guard_ set. A set guard implies a keeper, because setGuard() refuses
// without one.
std::string InProcessPrivileges::applyGuardLocked() {
    forgetVanishedTunsLocked();
    return keeper_(&*guard_, tunNames_);
}

std::string InProcessPrivileges::configureTun(int interfaceIndex, Ipv4 local, Ipv4 peer,
                                              std::uint16_t mtu) {
    return configureInterface(interfaceIndex, local, peer, mtu);
}

std::string InProcessPrivileges::openGre(Ipv4 server, std::uint16_t callId, UniqueFd& socket) {
    // This process may open any raw socket itself: nothing to hold it to its call.
    (void)callId;
    std::string error;
    auto gre = GreSocket::openConnected(server, error);
    if (!gre)
        return error;
    socket = gre->release();
    return {};
}

std::string InProcessPrivileges::addTunnelRoutes(int interfaceIndex, Ipv4 server) {
    std::lock_guard lock(mutex_);
    // A first call for an index creates an empty slot, filled below; later calls add to the same
    // TunnelRoutes object.
    auto& routes = routes_[interfaceIndex];
    if (!routes)
        routes = std::make_unique<TunnelRoutes>();
    return routes->add(interfaceIndex, server);
}

void InProcessPrivileges::removeTunnelRoutes(int interfaceIndex) {
    std::lock_guard lock(mutex_);
    routes_.erase(interfaceIndex); // its destructor removes them
}

} // namespace vantor::tunnel
