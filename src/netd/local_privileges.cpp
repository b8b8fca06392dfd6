/*
 * Tells the resolver service which DNS servers each tunnel link uses, and tells it again after it
 * restarts. The servers are kept by interface index under a mutex that callers share with one
 * watching thread. The first servers set start that thread, and destruction ends it before
 * reverting the links that remain.
 */
#include "netd/local_privileges.h"

#include "netd/resolver_watch.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace vantor::netd {

LocalPrivileges::LocalPrivileges(GuardKeeper keeper)
    : InProcessPrivileges(std::move(keeper)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LocalPrivileges::~LocalPrivileges() {
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        // Makes the eventfd readable, which wakes a poll that has no timeout.
        if (::write(stop_.get(), &one, sizeof one) < 0)
            std::perror("vantor: stopping the resolver watch");
        // Joined before the mutex is taken: the thread may need that mutex to finish its round.
        watcher_.join();
    }
    std::lock_guard lock(dnsMutex_);
    for (const auto& [index, servers] : links_)
        dns_.revertLink(index);
}

std::string LocalPrivileges::setTunnelDns(int interfaceIndex,
                                          const std::vector<tunnel::Ipv4>& servers) {
    std::lock_guard lock(dnsMutex_);
    if (!dns_.available())
        return "no resolver service runs; names are resolved as before";
    // Recorded before the call below, so servers refused now are still tried when the resolver
    // returns.
    links_[interfaceIndex] = servers;
    if (!watcher_.joinable() && stop_.valid())
        watcher_ = std::thread([this, fd = stop_.get()] { watchResolver(fd); });
    return dns_.setLinkDns(interfaceIndex, servers, true);
}

void LocalPrivileges::revertTunnelDns(int interfaceIndex) {
    std::lock_guard lock(dnsMutex_);
    // A link with no record here causes no call to the resolver.
    if (links_.erase(interfaceIndex) != 0)
        dns_.revertLink(interfaceIndex);
}

void LocalPrivileges::watchResolver(int stopFd) {
    ResolverWatch watch;
    for (;;) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;
        if (!watch.process())
            continue;
        // resolved started again with no memory of our links.
        std::lock_guard lock(dnsMutex_);
        // One link's failure is printed, and the rest still get their servers.
        for (const auto& [index, servers] : links_)
            if (const std::string error = dns_.setLinkDns(index, servers, true); !error.empty())
                std::fprintf(stderr, "vantor: DNS servers of link %d not set again: %s\n", index,
                             error.c_str());
    }
}

} // namespace vantor::netd
