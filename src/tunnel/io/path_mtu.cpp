/*
 * Works out the MTU toward a server by asking the connected socket first, then the interface the
 * route leaves by, and settles for a constant when neither gives a plausible number. Failures are
 * not reported: interfaceMtu() turns each of its own into 0, which plausible() rejects, so the
 * caller gets a usable value in every case.
 */
#include "tunnel/io/path_mtu.h"

#include "tunnel/base/unique_fd.h"
#include "tunnel/io/route_changes.h"
#include "tunnel/ppp/link_mtu.h"

#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace vantor::tunnel {

namespace {

// Anything outside these is not an MTU a path can have.
constexpr int SmallestMtu = 68;
constexpr int LargestMtu = 65535;

bool plausible(int mtu) {
    return mtu >= SmallestMtu && mtu <= LargestMtu;
}

int interfaceMtu(int index) {
    char name[IF_NAMESIZE] = {};
    if (!::if_indextoname(static_cast<unsigned>(index), name))
        return 0;
    // The ioctl needs a socket to go through; this one is neither bound nor connected.
    const UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.valid())
        return 0;
    ifreq request{};
    std::memcpy(request.ifr_name, name, sizeof name);
    if (::ioctl(probe.get(), SIOCGIFMTU, &request) != 0)
        return 0;
    return request.ifr_mtu;
}

} // namespace

std::uint16_t pathMtuToward(int connectedFd, Ipv4 server) {
    int mtu = 0;
    socklen_t size = sizeof mtu;
    if (connectedFd >= 0 && ::getsockopt(connectedFd, IPPROTO_IP, IP_MTU, &mtu, &size) == 0 &&
        plausible(mtu))
        return static_cast<std::uint16_t>(mtu);
    if (const auto path = pathTo(server); path && path->interfaceIndex > 0) {
        mtu = interfaceMtu(path->interfaceIndex);
        if (plausible(mtu))
            return static_cast<std::uint16_t>(mtu);
    }
    return FallbackPathMtu;
}

} // namespace vantor::tunnel
