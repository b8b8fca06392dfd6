#include "tunnel/io/path_watch.h"

#include "tunnel/io/route_changes.h"

#include <linux/if.h>
#include <linux/rtnetlink.h>
#include <netlink/errno.h>
#include <netlink/msg.h>

namespace vantor::tunnel {

namespace {
// Receive calls per wake-up: each takes what one datagram of the socket holds. The rest waits
// for the next wake-up, so a flood of routing news cannot hold the engine's thread.
constexpr int ReadsPerCall = 16;
// Room for a burst of news (a link going down takes its routes with it, one message each).
constexpr int ReceiveBuffer = 256 * 1024;

std::uint32_t maskOf(int prefixLength) {
    return prefixLength <= 0 ? 0u : prefixLength >= 32 ? 0xffffffffu : ~0u << (32 - prefixLength);
}
} // namespace

std::string PathWatch::open(Ipv4 server, int ownInterface) {
    server_ = server;
    ownInterface_ = ownInterface;
    changed_ = false;
    socket_.reset(nl_socket_alloc());
    if (!socket_)
        return "netlink: out of memory";
    // News arrives unasked: no sequence numbers to match.
    nl_socket_disable_seq_check(socket_.get());
    nl_socket_modify_cb(socket_.get(), NL_CB_VALID, NL_CB_CUSTOM, &PathWatch::onMessage, this);
    if (const int error = nl_connect(socket_.get(), NETLINK_ROUTE); error < 0) {
        socket_.reset();
        return std::string("netlink: ") + nl_geterror(error);
    }
    if (const int error =
            nl_socket_add_memberships(socket_.get(), RTNLGRP_LINK, RTNLGRP_IPV4_ROUTE, 0);
        error < 0) {
        socket_.reset();
        return std::string("netlink groups: ") + nl_geterror(error);
    }
    nl_socket_set_nonblocking(socket_.get());
    nl_socket_set_buffer_size(socket_.get(), ReceiveBuffer, 0);
    learnInterface();
    return {};
}

int PathWatch::fd() const {
    return socket_ ? nl_socket_get_fd(socket_.get()) : -1;
}

bool PathWatch::readChanges() {
    if (!socket_)
        return false;
    changed_ = false;
    for (int i = 0; i < ReadsPerCall; ++i) {
        // The number of messages read: 0 once nothing is left.
        nl_cb* callbacks = nl_socket_get_cb(socket_.get());
        const int result = nl_recvmsgs_report(socket_.get(), callbacks);
        nl_cb_put(callbacks);
        if (result == 0 || result == -NLE_AGAIN)
            break;
        if (result < 0) {
            // Most likely news was lost (the buffer overflowed): assume the worst.
            changed_ = true;
            break;
        }
    }
    if (changed_)
        learnInterface();
    return changed_;
}

int PathWatch::onMessage(nl_msg* message, void* self) {
    static_cast<PathWatch*>(self)->consider(*nlmsg_hdr(message));
    return NL_OK;
}

void PathWatch::consider(const nlmsghdr& header) {
    switch (header.nlmsg_type) {
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
        considerRoute(header);
        break;
    case RTM_NEWLINK:
    case RTM_DELLINK:
        considerLink(header);
        break;
    default:
        break;
    }
}

void PathWatch::considerRoute(const nlmsghdr& header) {
    if (!nlmsg_valid_hdr(&header, sizeof(rtmsg)))
        return;
    const auto* route = static_cast<const rtmsg*>(nlmsg_data(&header));
    // The local table holds the addresses of this machine, not ways to other hosts.
    if (route->rtm_family != AF_INET || route->rtm_table == RT_TABLE_LOCAL)
        return;
    Ipv4 destination = 0; // none: a default route
    int outInterface = 0;
    auto* message = const_cast<nlmsghdr*>(&header); // libnl's look-ups only read
    if (nlattr* attribute = nlmsg_find_attr(message, sizeof(rtmsg), RTA_DST);
        attribute && nla_len(attribute) == 4)
        destination = ntohl(nla_get_u32(attribute));
    if (nlattr* attribute = nlmsg_find_attr(message, sizeof(rtmsg), RTA_OIF);
        attribute && nla_len(attribute) == 4)
        outInterface = static_cast<int>(nla_get_u32(attribute));
    if (outInterface != 0 && outInterface == ownInterface_)
        return; // the tunnel's own routes
    const std::uint32_t mask = maskOf(route->rtm_dst_len);
    if ((server_ & mask) == (destination & mask))
        changed_ = true;
}

void PathWatch::considerLink(const nlmsghdr& header) {
    if (!nlmsg_valid_hdr(&header, sizeof(ifinfomsg)))
        return;
    const auto* link = static_cast<const ifinfomsg*>(nlmsg_data(&header));
    if (pathInterface_ == 0 || link->ifi_index != pathInterface_)
        return;
    const bool up = (link->ifi_flags & IFF_UP) && (link->ifi_flags & IFF_LOWER_UP);
    if (header.nlmsg_type == RTM_DELLINK || !up)
        changed_ = true;
}

void PathWatch::learnInterface() {
    const auto path = pathTo(server_);
    pathInterface_ = path ? path->interfaceIndex : 0;
}

} // namespace vantor::tunnel
