#pragma once

#include "netd/resolved_dns.h"
#include "tunnel/base/unique_fd.h"
#include "tunnel/in_process_privileges.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::netd {

// The network privileges of a process that holds the capabilities itself (vantor-dial as root,
// a test in its namespace), with the tunnel's DNS told to systemd-resolved by this process, as
// the broker does for its callers: set again whenever resolved starts again, reverted with the
// tunnel and when this object goes. A thread of its own watches for resolved from the first
// servers set on. Without resolved the DNS stays as it is: the resolver file is the broker's to
// manage, with the journal that puts it back after a crash. The keeper holds the guard (see
// InProcessPrivileges).
class LocalPrivileges : public tunnel::InProcessPrivileges {
public:
    explicit LocalPrivileges(GuardKeeper keeper = {});
    ~LocalPrivileges() override;
    LocalPrivileges(const LocalPrivileges&) = delete;
    LocalPrivileges& operator=(const LocalPrivileges&) = delete;

    std::string setTunnelDns(int interfaceIndex, const std::vector<tunnel::Ipv4>& servers) override;
    void revertTunnelDns(int interfaceIndex) override;

private:
    void watchResolver(int stopFd);

    std::mutex dnsMutex_; // the bus connection and the links, shared with the watching thread
    ResolvedDns dns_;
    std::map<int, std::vector<tunnel::Ipv4>> links_; // servers set, by interface index
    tunnel::UniqueFd stop_;                          // an eventfd that ends the thread
    std::thread watcher_;
};

} // namespace vantor::netd
