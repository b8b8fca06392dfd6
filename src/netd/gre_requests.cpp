// The broker's GRE requests: a raw socket for one PPTP call's GRE, connected to its server and
// held to that call both ways (gre_socket_limits.h), and the firewall table's part in that.

#include "netd/broker.h"
#include "netd/gre_socket_limits.h"
#include "netd/request_helpers.h"
#include "tunnel/pptp/gre_socket.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>

namespace vantor::netd {

namespace {

// How often the sockets left behind by closed connections are looked for again.
constexpr auto LeftGreCheck = std::chrono::seconds(1);

} // namespace

using namespace requests;

std::uint32_t Broker::freeGreMark() const {
    // Starts where the last one ended (a random place for a new broker, so that a socket an
    // earlier one handed out is unlikely to share a mark with a new one).
    std::uint32_t candidate = greMarkNext_;
    for (std::uint32_t tries = 0; tries <= ~GreMarkMask; ++tries, ++candidate) {
        const std::uint32_t mark = GreMarkBase | (candidate & ~GreMarkMask);
        const auto taken = [&](const GreOut& out) { return out.mark == mark; };
        bool used = std::any_of(greLeft_.begin(), greLeft_.end(), taken);
        for (const auto& [id, c] : connections_)
            used = used || std::any_of(c.gre.begin(), c.gre.end(), taken);
        if (!used)
            return mark;
    }
    return 0; // unreachable within the limits
}

std::size_t Broker::greSocketsOut() const {
    std::size_t count = greLeft_.size();
    for (const auto& [id, c] : connections_)
        count += c.gre.size();
    return count;
}

bool Broker::greCallIdTaken(Ipv4 server, std::uint16_t GreOut::*pick, std::uint16_t id) const {
    const auto same = [&](const GreOut& out) { return out.server == server && out.*pick == id; };
    for (const auto& [connection, c] : connections_)
        if (std::any_of(c.gre.begin(), c.gre.end(), same))
            return true;
    return false;
}

Reply Broker::openGreCall(Connection& c, const Request& r, tunnel::UniqueFd& fd) {
    if (!isUnicast(r.address))
        return status(Status::Invalid, "the server must be a unicast address");
    if (r.callId == 0)
        return status(Status::Invalid, "a call id is never 0");
    forgetClosedGre(c.gre);
    if (c.gre.size() >= limits_.greSocketsPerConnection || greSocketsOut() >= limits_.greSockets)
        return status(Status::Exhausted, "too many GRE sockets are open");
    // Two sockets with one key would each hear the other's call.
    if (greCallIdTaken(r.address, &GreOut::callId, r.callId))
        return status(Status::Invalid, "a GRE socket to this server already has that call id");
    std::string error;
    auto socket = tunnel::GreSocket::openConnected(r.address, error);
    if (!socket)
        return failed(error);
    const GreOut out{freeGreMark(), r.address, socketInode(socket->fd()), r.callId, 0};
    if (out.inode == 0)
        return failed("the GRE socket cannot be told apart from others");
    if (error = confineGreSocket(socket->fd(), r.address, r.callId, out.mark); !error.empty())
        return failed(error);
    greMarkNext_ = (out.mark & ~GreMarkMask) + 1;
    // The table holds it (to nothing, until it is bound) before the caller does.
    c.gre.push_back(out);
    if (error = refreshFirewall(); !error.empty()) {
        c.gre.pop_back();
        return failed(error);
    }
    fd = socket->release();
    return {};
}

Reply Broker::bindGreCall(Connection& c, const Request& r) {
    forgetClosedGre(c.gre);
    const auto found = std::find_if(c.gre.begin(), c.gre.end(), [&](const GreOut& out) {
        return out.server == r.address && out.callId == r.callId;
    });
    if (found == c.gre.end())
        return status(Status::NotYours, "no GRE socket of this connection has that call");
    if (found->peerCallId != 0)
        return status(Status::Invalid, "the GRE socket is already bound to its call");
    if (r.peerCallId == 0)
        return status(Status::Invalid, "a call id is never 0");
    // The server tells its calls apart by this key alone.
    if (greCallIdTaken(r.address, &GreOut::peerCallId, r.peerCallId))
        return status(Status::Invalid, "another GRE socket sends with that call id");
    found->peerCallId = r.peerCallId;
    if (const std::string error = refreshFirewall(); !error.empty()) {
        found->peerCallId = 0;
        return failed(error);
    }
    return {};
}

void Broker::forgetClosedGre(std::vector<GreOut>& sockets) {
    if (sockets.empty())
        return;
    const auto open = rawGreSocketInodes(::geteuid());
    if (!open)
        return; // cannot tell: they stay held as they are
    std::erase_if(sockets, [&](const GreOut& out) { return !open->contains(out.inode); });
}

void Broker::leaveGre(Connection& c) {
    if (c.gre.empty())
        return;
    for (GreOut& out : c.gre) {
        out.server = 0; // nowhere
        greLeft_.push_back(out);
    }
    c.gre.clear();
    forgetClosedGre(greLeft_);
    if (!greLeft_.empty() && !greCheckAt_)
        greCheckAt_ = std::chrono::steady_clock::now() + LeftGreCheck;
}

void Broker::checkLeftGre(std::chrono::steady_clock::time_point now) {
    if (!greCheckAt_ || now < *greCheckAt_)
        return;
    const std::size_t before = greLeft_.size();
    forgetClosedGre(greLeft_);
    greCheckAt_.reset();
    if (!greLeft_.empty())
        greCheckAt_ = now + LeftGreCheck;
    if (greLeft_.size() != before)
        if (const std::string error = refreshFirewall(); !error.empty())
            std::fprintf(stderr, "vantor-netd: cannot update the firewall table: %s\n",
                         error.c_str());
}

void Broker::adoptLeftGre() {
    greLeft_.clear();
    greMarkNext_ = std::random_device()();
    if (const auto open = rawGreSocketInodes(::geteuid()))
        for (const ino_t inode : *open)
            greLeft_.push_back(GreOut{0, 0, inode, 0, 0});
    greCheckAt_.reset();
    if (!greLeft_.empty()) {
        greCheckAt_ = std::chrono::steady_clock::now() + LeftGreCheck;
        std::fprintf(stderr, "vantor-netd: %zu GRE sockets of a previous run are still open\n",
                     greLeft_.size());
    }
}

void Broker::addGreSockets(FirewallState& state) const {
    for (const auto& [id, c] : connections_)
        for (const GreOut& out : c.gre)
            state.greSockets.push_back(
                FirewallState::GreSocket{out.mark, out.server, out.peerCallId});
}

} // namespace vantor::netd
