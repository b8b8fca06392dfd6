#include "tunnel/in_process_privileges.h"

#include "tunnel/io/tun_device.h"
#include "tunnel/pptp/gre_socket.h"

#include <fstream>
#include <linux/capability.h>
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
        const unsigned long long needed = (1ULL << CAP_NET_ADMIN) | (1ULL << CAP_NET_RAW);
        return (effective & needed) == needed;
    }
    return false;
}

std::string InProcessPrivileges::openTun(const std::string& namePattern, OpenedTun& tun) {
    TunDevice device;
    if (std::string error = device.open(namePattern, tunOffloadWanted()); !error.empty())
        return error;
    tun.name = device.name();
    tun.index = device.index();
    tun.fd = device.release();
    return {};
}

std::string InProcessPrivileges::configureTun(int interfaceIndex, Ipv4 local, Ipv4 peer,
                                              std::uint16_t mtu) {
    return configureInterface(interfaceIndex, local, peer, mtu);
}

std::string InProcessPrivileges::openGre(Ipv4 server, UniqueFd& socket) {
    std::string error;
    auto gre = GreSocket::openConnected(server, error);
    if (!gre)
        return error;
    socket = gre->release();
    return {};
}

std::string InProcessPrivileges::addTunnelRoutes(int interfaceIndex, Ipv4 server) {
    std::lock_guard lock(mutex_);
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
