#pragma once

#include "tunnel/io/tunnel_routes.h"
#include "tunnel/network_privileges.h"

#include <map>
#include <memory>
#include <mutex>

namespace vantor::tunnel {

// The network privileges of a process that holds CAP_NET_ADMIN and CAP_NET_RAW itself (root in
// a test's namespace, the demo's namespace, vantor-dial as root): the work is done right here.
class InProcessPrivileges : public NetworkPrivileges {
public:
    // Whether this process holds both capabilities in its effective set.
    static bool processHoldsCapabilities();

    int unavailable() override { return 0; }
    std::string openTun(const std::string& namePattern, OpenedTun& tun) override;
    std::string configureTun(int interfaceIndex, Ipv4 local, Ipv4 peer, std::uint16_t mtu) override;
    std::string openGre(Ipv4 server, UniqueFd& socket) override;
    std::string addTunnelRoutes(int interfaceIndex, Ipv4 server) override;
    void removeTunnelRoutes(int interfaceIndex) override;

private:
    std::mutex mutex_;
    std::map<int, std::unique_ptr<TunnelRoutes>> routes_; // by interface index
};

} // namespace vantor::tunnel
