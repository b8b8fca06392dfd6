/*
 * Dumps the kernel's IPv4 routes over rtnetlink and picks the default route with the lowest metric
 * that does not leave through a TUN or TAP device. defaultRouteLink() sends the request and walks
 * the replies, defaultRouteOf() judges each message, and isTunDevice() screens the interface
 * through sysfs. A failure gives 0, the same as no such route, and nothing is kept between calls.
 */
#include "netd/default_route_link.h"

#include "tunnel/base/unique_fd.h"

#include <cstdint>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The rtnetlink macros are C: their casts are the kernel's way of walking the messages.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"

namespace vantor::netd {

namespace {

// Sent as raw bytes: header and body lie back to back, 16 + 12 = 28 bytes, as netlink expects.
struct DumpRequest {
    nlmsghdr header;
    rtmsg message;
};

// What one route message says, when it is a default route of the main table.
bool defaultRouteOf(const nlmsghdr* header, int& interfaceIndex, std::uint32_t& metric) {
    if (header->nlmsg_type != RTM_NEWROUTE || header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return false;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
        return false;
    // The header's table field has only 8 bits; an RTA_TABLE attribute carries the full number and
    // overrides it below.
    std::uint32_t table = route->rtm_table;
    interfaceIndex = 0;
    // A route without RTA_PRIORITY keeps metric 0, which beats any other.
    metric = 0;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        const bool word = RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t);
        if (!word)
            continue;
        std::uint32_t value = 0;
        std::memcpy(&value, RTA_DATA(attribute), sizeof value);
        if (attribute->rta_type == RTA_OIF)
            interfaceIndex = static_cast<int>(value);
        else if (attribute->rta_type == RTA_PRIORITY)
            metric = value;
        else if (attribute->rta_type == RTA_TABLE)
            table = value;
    }
    return table == RT_TABLE_MAIN && interfaceIndex > 0;
}

} // namespace

bool isTunDevice(int interfaceIndex) {
    char name[IF_NAMESIZE] = {};
    if (interfaceIndex <= 0 || !::if_indextoname(static_cast<unsigned>(interfaceIndex), name))
        return false;
    struct stat flags {};
    // Only the tun driver creates this attribute, so its existence is the answer; its content is
    // not read.
    return ::stat(("/sys/class/net/" + std::string(name) + "/tun_flags").c_str(), &flags) == 0;
}

int defaultRouteLink() {
    tunnel::UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket.valid())
        return 0;
    timeval limit{1, 0}; // the kernel answers at once; never wait on it longer
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    DumpRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.rtm_family = AF_INET;
    if (::send(socket.get(), &request, sizeof request, 0) < 0)
        return 0;
    int best = 0;
    std::uint32_t bestMetric = 0;
    alignas(nlmsghdr) char buffer[16384];
    // A dump may span several datagrams and is complete only at NLMSG_DONE. A timeout before that
    // discards the best so far, since a better route could still have followed.
    for (;;) {
        const ssize_t received = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (received <= 0)
            return 0;
        int length = static_cast<int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return best;
            if (header->nlmsg_type == NLMSG_ERROR)
                return 0;
            int index = 0;
            std::uint32_t metric = 0;
            // bestMetric starts at 0, which nothing undercuts, so best == 0 lets the first
            // candidate in. With metrics 600, 50 (a TUN) and 100, the last wins; on a tie the
            // earlier route stays.
            if (defaultRouteOf(header, index, metric) && !isTunDevice(index) &&
                (best == 0 || metric < bestMetric)) {
                best = index;
                bestMetric = metric;
            }
        }
    }
}

} // namespace vantor::netd
