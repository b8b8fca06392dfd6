#pragma once

#include "tunnel/io/tunnel_routes.h"
#include "tunnel/network_privileges.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantor::tunnel {

// The network privileges of a process that holds CAP_NET_ADMIN and CAP_NET_RAW itself (root in
// a test's namespace, the demo's namespace, vantor-dial as root): the work is done right here.
class InProcessPrivileges : public NetworkPrivileges {
public:
    // Keeps the guard's table for this process: the state and this process's TUN interfaces, or
    // no state to take the table away. The table itself is the broker's code; a process that
    // has no keeper cannot hold a guard.
    using GuardKeeper = std::function<std::string(const GuardState* state,
                                                  const std::vector<std::string>& tunnels)>;
    explicit InProcessPrivileges(GuardKeeper keeper = {});
    ~InProcessPrivileges() override; // the guard goes with the process's hold on it

    // Whether this process holds both capabilities in its effective set.
    static bool processHoldsCapabilities();

    int unavailable() override { return 0; }
    std::string openTun(const std::string& namePattern, OpenedTun& tun) override;
    std::string configureTun(int interfaceIndex, Ipv4 local, Ipv4 peer, std::uint16_t mtu) override;
    std::string openGre(Ipv4 server, std::uint16_t callId, UniqueFd& socket) override;
    std::string addTunnelRoutes(int interfaceIndex, Ipv4 server) override;
    void removeTunnelRoutes(int interfaceIndex) override;
    std::string setGuard(const GuardState& state) override;
    void clearGuard() override;

private:
    // The guard again, for the TUN interfaces there are now; under the lock.
    std::string applyGuardLocked();
    // Interfaces that went with their descriptors (a hung-up dial) are no tunnel of ours.
    void forgetVanishedTunsLocked();

    std::mutex mutex_;
    GuardKeeper keeper_;
    std::optional<GuardState> guard_;
    std::vector<std::string> tunNames_; // opened here; those that are gone drop out at each change
    std::map<int, std::unique_ptr<TunnelRoutes>> routes_; // by interface index
};

} // namespace vantor::tunnel
