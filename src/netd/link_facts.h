#pragma once

#include "netd/netd_protocol.h"

#include <cstdint>
#include <string>
#include <vector>

// What the broker asks the kernel about links before it changes one: the IPv4 addresses every
// link holds, the physical default routes, whether a link is a TUN, and the deletion of a TUN by
// its index. Through rtnetlink (libnl), in the broker's own network namespace.
namespace vantor::netd {

struct LinkAddress {
    int interfaceIndex = 0;
    Ipv4 local = 0;
    Ipv4 peer = 0; // 0: not point-to-point
    int prefixLength = 32;
};

struct DefaultGateway {
    Ipv4 gateway = 0; // 0: a default route straight onto the link
    int interfaceIndex = 0;
    std::uint32_t metric = 0;
};

// Every IPv4 address of every link; empty with `error` set when the kernel cannot be asked.
std::vector<LinkAddress> linkAddresses(std::string& error);
// The gateways of the default routes of the main table that leave through a link that is not a
// TUN: the way out to the internet that a route outside the tunnel may take.
std::vector<DefaultGateway> physicalDefaultGateways(std::string& error);
// The interface index of the adapter that carries the machine's own IPv4 default route (of the
// default routes of the main table whose link is no TUN, the one of the lowest metric, with a
// gateway or not), or 0 when there is none. The one adapter whose DNS servers a caller may
// replace for the time of its connection: the local network adapter the settings window's DNS
// choice is for.
int defaultRouteLink();
// Whether the link with this index exists and is a TUN interface.
bool isTunInterface(int index);
// Whether a link has this index now.
bool interfaceExists(int index);
// Deletes the TUN interface with this index, persistent or not, whatever its name is now;
// nothing when there is no such link or it is not a TUN. Why it failed, or empty.
std::string deleteTunInterface(int index);

// Whether `address` lies in the subnet of `prefix`/`length`.
inline bool inSubnet(Ipv4 address, Ipv4 prefix, int length) {
    if (length <= 0)
        return true;
    const Ipv4 mask = length >= 32 ? ~Ipv4(0) : ~Ipv4(0) << (32 - length);
    return (address & mask) == (prefix & mask);
}

} // namespace vantor::netd
