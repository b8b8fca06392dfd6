#pragma once

// What every kind of the broker's requests shares: the checks of addresses, the replies and the
// log line. Internal to the broker.

#include "netd/broker.h"
#include "tunnel/base/ipv4_text.h"

#include <cstdio>
#include <net/if.h>
#include <string>

namespace vantor::netd::requests {

// An address a host may send to: not 0.0.0.0/8, not multicast, not the reserved block or the
// broadcast address.
inline bool isUnicast(Ipv4 address) {
    const unsigned top = address >> 24;
    return top != 0 && top < 224;
}

inline bool isLoopback(Ipv4 address) {
    return (address >> 24) == 127;
}

inline std::string interfaceName(int index) {
    char name[IF_NAMESIZE] = {};
    if (index <= 0 || !::if_indextoname(static_cast<unsigned>(index), name))
        return {};
    return name;
}

inline Reply status(Status s, std::string text = {}) {
    Reply reply;
    reply.status = s;
    reply.text = std::move(text);
    return reply;
}

inline Reply failed(const std::string& text) {
    return status(Status::Failed, text);
}

inline void log(const Peer& peer, const std::string& what) {
    std::fprintf(stderr, "vantor-netd: uid %u pid %d: %s\n", static_cast<unsigned>(peer.uid),
                 static_cast<int>(peer.pid), what.c_str());
}

} // namespace vantor::netd::requests
