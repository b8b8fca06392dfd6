/*
 * Serves the requests of connected clients for changes to TUN interfaces, routes, DNS and the
 * firewall, and takes a connection's changes back when it closes. handle() checks the peer, claims
 * the line server a request names and passes the request to the method for its operation. Guards
 * live in the connections and in the list of orphans; refreshFirewall() derives the whole table
 * from these and the GRE sockets, so callers change that state first and then call it.
 * outstanding_ mirrors the journal: a guard is recorded before it enters the table and forgotten
 * after it has left.
 */
#include "netd/broker.h"

#include "netd/link_facts.h"
#include "netd/request_helpers.h"
#include "netd/resolv_conf_file.h"
#include "netd/resolved_dns.h"

#include <algorithm>
#include <cstdio>
#include <net/if.h>
#include <utility>

namespace vantor::netd {

using tunnel::IpRoute;
using tunnel::UniqueFd;
using namespace requests;

Broker::Broker(BrokerJournal& journal, ResolvedDns& dns, DnsWorker& worker, BrokerLimits limits)
    : journal_(journal), dns_(dns), worker_(worker), limits_(limits) {}

// Ids start at 1, which leaves 0 free to mean refused. With the default limits a user who holds 8
// connections gets 0 for the ninth, even if fewer than 64 are open in all. A peer that is not
// permitted still gets a connection here; handle() refuses its first request and asks for the
// close.
Broker::ConnectionId Broker::open(const Peer& peer) {
    const auto sameUser =
        std::count_if(connections_.begin(), connections_.end(),
                      [&](const auto& entry) { return entry.second.peer.uid == peer.uid; });
    if (connections_.size() >= limits_.connections ||
        static_cast<std::size_t>(sameUser) >= limits_.connectionsPerUser)
        return 0;
    const ConnectionId id = nextId_++;
    connections_[id].peer = peer;
    return id;
}

// Each way out copies the request's id into the reply, so the client can match the two. The two
// refusals at the top also set closeAfter; a request refused later leaves the connection open.
Broker::Outcome Broker::handle(ConnectionId id, const Request& r) {
    Outcome out;
    auto found = connections_.find(id);
    if (found == connections_.end()) {
        out.reply = status(Status::NotPermitted);
        out.closeAfter = true;
        out.reply.id = r.id;
        return out;
    }
    Connection& c = found->second;
    if (!c.peer.permitted) {
        out.reply = status(Status::NotPermitted, "the user is neither root nor in the group");
        out.closeAfter = true;
        out.reply.id = r.id;
        return out;
    }
    // A line server named by any request is this connection's: no other's TUN may hold it.
    if (r.operation == Operation::OpenGreCall || r.operation == Operation::BindGreCall ||
        r.operation == Operation::AddTunnelRoutes || r.operation == Operation::SetGuard ||
        r.operation == Operation::ClaimServer)
        if (std::optional<Reply> refusal = claimServer(id, c, r.address)) {
            out.reply = std::move(*refusal);
            out.reply.id = r.id;
            log(c.peer, "refused: " + out.reply.text);
            return out;
        }
    switch (r.operation) {
    case Operation::Hello:
        out.reply.flags = dns_.available() ? ResolverAvailable : 0;
        break;
    case Operation::OpenTun:
        out.reply = openTun(id, c, r, out.fd);
        break;
    case Operation::ConfigureTun:
        out.reply = configureTun(c, r);
        break;
    case Operation::OpenGre:
        // A socket for a whole server would hear, and could speak for, every call to it.
        out.reply =
            status(Status::Invalid, "a GRE socket is opened for one call: name its call id");
        break;
    case Operation::OpenGreCall:
        out.reply = openGreCall(c, r, out.fd);
        break;
    case Operation::BindGreCall:
        out.reply = bindGreCall(c, r);
        break;
    case Operation::AddTunnelRoutes:
        out.reply = addTunnelRoutes(id, c, r);
        break;
    case Operation::RemoveTunnelRoutes:
        out.reply = removeTunnelRoutes(id, c, r.interfaceIndex);
        break;
    case Operation::AddBypassRoute:
        out.reply = addBypassRoute(c, r);
        break;
    case Operation::DeleteBypassRoute:
        out.reply = deleteBypassRoute(c, r);
        break;
    case Operation::SetDns:
        out.reply = setDns(id, c, r);
        break;
    case Operation::RevertDns:
        out.reply = revertDns(id, c, r);
        break;
    case Operation::KeepDns:
        out.reply = keepDns(c);
        break;
    case Operation::SetGuard:
        out.reply = setGuard(c, r);
        break;
    case Operation::ClearGuard:
        out.reply = clearGuard(c);
        break;
    case Operation::ClaimServer:
        if (!isUnicast(r.address))
            out.reply = status(Status::Invalid, "the server must be a unicast address");
        break; // claimed above
    }
    out.reply.id = r.id;
    // The flag is raised while an operation runs whose answer comes later. Reading and clearing it
    // in one step keeps it from marking the next request as pending too, and the early return
    // keeps an unfinished reply out of the refusal log.
    if (std::exchange(deferred_, false)) {
        out.pending = true;
        return out;
    }
    if (out.reply.status != Status::Ok)
        log(c.peer, std::string("refused: ") + statusName(out.reply.status) +
                        (out.reply.text.empty() ? "" : " (" + out.reply.text + ")"));
    return out;
}

// Goes from the checks to the journal, then the connection's state, then the table, so a broker
// that dies in between has left a record of the guard. A failed table update is undone in all
// three places: orphans, connection and journal.
Reply Broker::setGuard(Connection& c, const Request& r) {
    if ((r.flags & ~KnownGuardFlags) != 0)
        return status(Status::Invalid, "unknown guard flags");
    if ((r.address != 0 && !isUnicast(r.address)) || r.hosts.size() > tunnel::MaxGuardHosts ||
        !std::all_of(r.hosts.begin(), r.hosts.end(), isUnicast))
        return status(Status::Invalid, "a unicast server and up to sixteen unicast hosts");
    tunnel::GuardState guard;
    guard.killSwitch = (r.flags & GuardKillSwitch) != 0;
    // Without the PPTP flag the carrier is L2TP; there is no third case and no error for a missing
    // flag.
    guard.carrier = (r.flags & GuardPptp) ? tunnel::GuardCarrier::Pptp : tunnel::GuardCarrier::L2tp;
    guard.server = r.address;
    guard.allowedHosts = r.hosts;
    const JournalEntry entry = JournalEntry::ofGuard(c.peer.uid, guard);
    // Kept as a copy because it decides between replacing and adding a record, and is what a
    // failed update goes back to.
    const std::optional<tunnel::GuardState> previous = c.guard;
    std::string error = previous
                            ? replaceRecord(JournalEntry::ofGuard(c.peer.uid, *previous), entry)
                            : record(entry);
    if (!error.empty())
        return failed(error);
    c.guard = guard;
    // The user came back: what a dead broker kept for them is replaced by this.
    std::vector<OrphanGuard> adopted;
    // The orphans of this user leave the list before the table is built, or their old hosts would
    // be merged into the new guard. The copies in adopted allow them to be put back.
    std::erase_if(orphans_, [&](const OrphanGuard& orphan) {
        if (orphan.entry.uid != c.peer.uid)
            return false;
        adopted.push_back(orphan);
        return true;
    });
    if (error = refreshFirewall(); !error.empty()) {
        // Back to what the table held before, in the journal too.
        orphans_.insert(orphans_.end(), adopted.begin(), adopted.end());
        c.guard = previous;
        if (previous)
            replaceRecord(entry, JournalEntry::ofGuard(c.peer.uid, *previous));
        else
            forget(entry);
        return failed(error);
    }
    // Only now, with the new guard in the table, may the old records go; dropping them earlier
    // would lose them if the update failed.
    for (const OrphanGuard& orphan : adopted)
        forget(orphan.entry);
    if (previous != guard)
        log(c.peer, std::string("guard set, kill switch ") + (guard.killSwitch ? "on" : "off") +
                        ", server " + tunnel::ipv4Text(guard.server));
    return {};
}

// Clearing a guard that is not set succeeds. The order is the reverse of setGuard(): the table
// first, the journal after, so that dying in between leaves a record of a guard that may still be
// in force.
Reply Broker::clearGuard(Connection& c) {
    if (!c.guard)
        return {};
    // Built before the reset, since it serves both as the record to forget and as the copy to
    // restore when the table cannot be updated.
    const JournalEntry entry = JournalEntry::ofGuard(c.peer.uid, *c.guard);
    c.guard.reset();
    if (std::string error = refreshFirewall(); !error.empty()) {
        c.guard = entry.guard;
        return failed(error);
    }
    forget(entry);
    log(c.peer, "guard cleared");
    return {};
}

// Computes the wanted table from scratch and compares it with applied_, the last one written. An
// empty text means success, including when nothing had to be done; force skips the comparison and
// touches the table regardless.
std::string Broker::refreshFirewall(bool force) {
    FirewallState state;
    bool guarded = false;
    std::vector<std::string> allTuns;
    for (const auto& [id, c] : connections_) {
        for (const auto& [index, tun] : c.tuns) {
            if (interfaceName(index) != tun.name)
                continue; // gone with its descriptor
            // Every live TUN goes into allTuns for the local subnets, but only those of guarded
            // connections count as tunnels of the guard.
            allTuns.push_back(tun.name);
            if (c.guard)
                state.tunnels.push_back(tun.name);
        }
        if (c.guard) {
            guarded = true;
            state.merge(*c.guard);
        }
    }
    for (const OrphanGuard& orphan : orphans_) {
        guarded = true;
        state.merge(orphan.entry.guard);
    }
    // Has to come before the test below, which reads greSockets. Sockets left by closed
    // connections keep the table in place even when no guard is set.
    addGreSockets(state);
    if (!guarded && state.greSockets.empty() && greLeft_.empty()) {
        if (!applied_ && !force)
            return {};
        applied_.reset();
        return firewall_.remove();
    }
    state.guarded = guarded;
    if (guarded)
        addLocalSubnets(state, allTuns);
    if (applied_ && *applied_ == state && !force)
        return {};
    if (std::string error = firewall_.apply(state); !error.empty())
        return error;
    // Stored only after a successful write: after a failure the old state stays here, so the next
    // call sees a difference and tries again.
    applied_ = std::move(state);
    return {};
}

// Starts from the next check of left GRE sockets, so the result is not only about guards. With
// that check due in 5 seconds and an orphan's end in 3, the answer is 3; with neither, there is no
// deadline.
std::optional<std::chrono::steady_clock::time_point> Broker::nextDeadline() const {
    std::optional<std::chrono::steady_clock::time_point> next = greCheckAt_;
    for (const OrphanGuard& orphan : orphans_)
        if (!next || orphan.until < *next)
            next = orphan.until;
    return next;
}

void Broker::expire(std::chrono::steady_clock::time_point now) {
    checkLeftGre(now);
    std::vector<JournalEntry> ended;
    std::erase_if(orphans_, [&](const OrphanGuard& orphan) {
        // A guard whose time is exactly now has ended, so waking at the moment nextDeadline() gave
        // is enough.
        if (orphan.until > now)
            return false;
        ended.push_back(orphan.entry);
        return true;
    });
    if (ended.empty())
        return;
    if (const std::string error = refreshFirewall(); !error.empty())
        std::fprintf(stderr, "vantor-netd: cannot update the firewall table: %s\n", error.c_str());
    for (const JournalEntry& entry : ended) {
        forget(entry);
        std::fprintf(stderr, "vantor-netd: uid %u did not come back: its guard ended\n", entry.uid);
    }
}

void Broker::close(ConnectionId id) {
    close(id, false);
}

// With keepGuard the table and the guard's record stay for the next broker, while routes, DNS and
// TUNs are undone all the same. An unknown id does nothing.
void Broker::close(ConnectionId id, bool keepGuard) {
    const auto found = connections_.find(id);
    if (found == connections_.end())
        return;
    Connection& c = found->second;
    for (auto& [index, tun] : c.tuns) {
        for (auto route = tun.routes.rbegin(); route != tun.routes.rend(); ++route)
            deleteRouteJournalled(*route);
        tun.routes.clear();
    }
    // A second loop, so that the halves of all tunnels are gone first: they cover every address,
    // and while they stand the host route is what keeps traffic to the server outside the tunnel.
    for (auto& [index, tun] : c.tuns)
        releaseHostRoute(id, tun);
    // Walks a copy, so that unpinServer() may take the server out of c.pinned during the loop.
    for (const Ipv4 server : std::set<Ipv4>(c.pinned))
        unpinServer(id, c, server);
    for (const IpRoute& route : c.bypassRoutes)
        deleteRouteJournalled(route);
    for (const int link : c.dnsLinks)
        undoDns(link);
    const bool hadGre = !c.gre.empty();
    leaveGre(c);
    deleteTuns(c);
    // Copied because c refers into the map and is no longer valid after the erase below. The erase
    // has to precede refreshFirewall(), which would otherwise count this connection's guard again.
    const std::optional<tunnel::GuardState> guard = c.guard;
    const unsigned uid = c.peer.uid;
    if (c.peer.permitted)
        log(c.peer, keepGuard && guard ? "connection closed, its changes undone but its guard"
                                       : "connection closed, its changes undone");
    connections_.erase(found);
    // A broker that stops leaves the table as it is, for the next one.
    if (!keepGuard && (guard || hadGre)) {
        if (const std::string error = refreshFirewall(); !error.empty())
            std::fprintf(stderr, "vantor-netd: cannot update the firewall table: %s\n",
                         error.c_str());
        if (guard)
            forget(JournalEntry::ofGuard(uid, *guard));
    }
}

// Takes the first connection until none is left, since close() erases the entry and an iterator
// held across it would be invalid.
void Broker::closeAll() {
    // The table and the guards' journal entries stay as they are for the next broker.
    while (!connections_.empty())
        close(connections_.begin()->first, true);
}

// Tells connections apart by address, so c must be the object inside connections_; a copy would
// find its own TUNs and report them as another's.
bool Broker::heldByOther(const Connection& c, int index) const {
    for (const auto& [id, other] : connections_)
        if (&other != &c && other.tuns.contains(index))
            return true;
    return false;
}

bool Broker::dnsHeldByOther(const Connection& c, int index) const {
    for (const auto& [id, other] : connections_)
        if (&other != &c && other.dnsLinks.contains(index))
            return true;
    return false;
}

// Call it before making the change, and do not make the change if a text comes back. On failure
// the entry is taken out again, so memory does not claim more than the file.
std::string Broker::record(const JournalEntry& entry) {
    outstanding_.push_back(entry);
    if (std::string error = journal_.save(outstanding_); !error.empty()) {
        outstanding_.pop_back();
        return "the journal cannot be written: " + error;
    }
    return {};
}

// Overwrites the entry in place and saves once, so no saved journal lacks both the old and the new
// entry, as forgetting and recording separately would allow. An old entry that is not found makes
// this a plain record().
std::string Broker::replaceRecord(const JournalEntry& old, const JournalEntry& entry) {
    const auto found = std::find(outstanding_.begin(), outstanding_.end(), old);
    if (found == outstanding_.end())
        return record(entry);
    *found = entry;
    if (std::string error = journal_.save(outstanding_); !error.empty()) {
        *found = old;
        return "the journal cannot be written: " + error;
    }
    return {};
}

// Removes one equal entry, not all: two connections of one user with the same guard have equal
// entries, and the other must keep its own.
void Broker::forget(const JournalEntry& entry) {
    const auto found = std::find(outstanding_.begin(), outstanding_.end(), entry);
    if (found == outstanding_.end())
        return;
    outstanding_.erase(found);
    journal_.save(outstanding_);
}

} // namespace vantor::netd
