#include "netd/broker.h"

#include "netd/link_facts.h"
#include "netd/request_helpers.h"
#include "netd/resolv_conf_file.h"
#include "netd/resolved_dns.h"
#include "tunnel/pptp/gre_socket.h"

#include <algorithm>
#include <cstdio>
#include <net/if.h>

namespace vantor::netd {

using tunnel::IpRoute;
using tunnel::UniqueFd;
using namespace requests;

Broker::Broker(BrokerJournal& journal, ResolvedDns& dns, BrokerLimits limits)
    : journal_(journal), dns_(dns), limits_(limits) {}

int Broker::recover() {
    std::vector<JournalEntry> left;
    int unreadable = 0;
    if (const std::string error = journal_.load(left, &unreadable); !error.empty())
        std::fprintf(stderr, "vantor-netd: cannot read the journal: %s\n", error.c_str());
    if (unreadable)
        std::fprintf(stderr, "vantor-netd: %d unreadable journal lines skipped\n", unreadable);
    outstanding_.clear();
    orphans_.clear();
    int undone = 0;
    // In reverse: routes through a tunnel before the one that carried it.
    for (auto entry = left.rbegin(); entry != left.rend(); ++entry) {
        if (entry->kind == JournalEntry::Kind::Guard) {
            // The guard stays closed for its user to come back for it.
            outstanding_.insert(outstanding_.begin(), *entry);
            orphans_.push_back(
                OrphanGuard{*entry, std::chrono::steady_clock::now() + limits_.guardGrace});
            continue;
        }
        ++undone;
        if (entry->kind == JournalEntry::Kind::Route)
            tunnel::deleteRoute(entry->route);
        else if (entry->kind == JournalEntry::Kind::Tun)
            deleteTunInterface(entry->interfaceIndex);
        else if (entry->kind == JournalEntry::Kind::ResolvConf)
            putBackResolvConf(entry->saved);
        else if (dns_.available())
            dns_.revertLink(entry->interfaceIndex);
    }
    // A machine that went down with a tunnel up kept no journal (it lives in /run), but the
    // resolver file's copy beside it survived.
    if (resolvConf_)
        if (const std::string error = resolvConf_->putBackKept(); !error.empty())
            std::fprintf(stderr, "vantor-netd: %s\n", error.c_str());
    journal_.save(outstanding_);
    // The table as the kept guards say (without the tunnels that went with the dead broker's
    // callers), or none at all: a table without a journal entry is a leftover too.
    if (const std::string error = refreshFirewall(true); !error.empty())
        std::fprintf(stderr, "vantor-netd: cannot restore the firewall table: %s\n", error.c_str());
    if (undone)
        std::fprintf(stderr, "vantor-netd: undid %d changes a previous run left behind\n", undone);
    if (!orphans_.empty())
        std::fprintf(stderr, "vantor-netd: keeping %zu guards a previous run left behind\n",
                     orphans_.size());
    return undone;
}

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
    if (r.operation == Operation::OpenGre || r.operation == Operation::AddTunnelRoutes ||
        r.operation == Operation::SetGuard || r.operation == Operation::ClaimServer)
        if (std::optional<Reply> refusal = claimServer(c, r.address)) {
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
        out.reply = openGre(r, out.fd);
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
        out.reply = setDns(c, r);
        break;
    case Operation::RevertDns:
        out.reply = revertDns(c, r.interfaceIndex);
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
    if (out.reply.status != Status::Ok)
        log(c.peer, std::string("refused: ") + statusName(out.reply.status) +
                        (out.reply.text.empty() ? "" : " (" + out.reply.text + ")"));
    return out;
}

Reply Broker::openGre(const Request& r, UniqueFd& fd) {
    if (!isUnicast(r.address))
        return status(Status::Invalid, "the server must be a unicast address");
    std::string error;
    auto socket = tunnel::GreSocket::openConnected(r.address, error);
    if (!socket)
        return failed(error);
    fd = socket->release();
    return {};
}

Reply Broker::setDns(Connection& c, const Request& r) {
    if (r.servers.empty() || r.servers.size() > MaxDnsServers ||
        !std::all_of(r.servers.begin(), r.servers.end(), isUnicast))
        return status(Status::Invalid, "one to eight unicast IPv4 servers");
    if (r.interfaceIndex <= 0 || interfaceName(r.interfaceIndex).empty())
        return status(Status::Invalid, "no interface has that index");
    if (heldByOther(c, r.interfaceIndex) || dnsHeldByOther(c, r.interfaceIndex))
        return status(Status::NotYours, "another connection holds that link");
    if (!c.dnsLinks.contains(r.interfaceIndex) &&
        c.dnsLinks.size() >= limits_.dnsLinksPerConnection)
        return status(Status::Exhausted);
    // Our own tunnel answers every name; an adapter keeps its routing of names as it is.
    const bool tunnel = c.tuns.contains(r.interfaceIndex);
    const auto wanted = dnsWanted_.find(r.interfaceIndex);
    const bool inFile = wanted != dnsWanted_.end() && wanted->second.inFile;
    if (inFile || !dns_.available()) {
        // Without resolved only the tunnel's servers have a place: the one resolver file.
        if (tunnel && resolvConf_)
            return setResolvConf(c, r);
        return status(Status::Unavailable);
    }
    if (!c.dnsLinks.contains(r.interfaceIndex)) {
        const JournalEntry entry = JournalEntry::ofDns(r.interfaceIndex);
        if (std::string error = record(entry); !error.empty())
            return failed(error);
        c.dnsLinks.insert(r.interfaceIndex);
    }
    dnsWanted_[r.interfaceIndex] = DnsWanted{r.servers, tunnel, false, ++dnsOrder_};
    if (std::string error = dns_.setLinkDns(r.interfaceIndex, r.servers, tunnel); !error.empty())
        return failed(error); // recorded: reverted with the connection
    log(c.peer, "DNS servers of " + interfaceName(r.interfaceIndex) + " set");
    return {};
}

Reply Broker::revertDns(Connection& c, int index) {
    if (!c.dnsLinks.contains(index))
        return status(Status::NotYours, "this connection changed no DNS servers of that link");
    c.dnsLinks.erase(index);
    undoDns(index);
    return {};
}

Reply Broker::setResolvConf(Connection& c, const Request& r) {
    if (!resolvConfHeld_) {
        // What the file holds goes into the journal before anything is written over it.
        ResolvConfFile::Original original;
        if (std::string error = resolvConf_->read(original); !error.empty())
            return failed(error);
        const JournalEntry entry = JournalEntry::ofResolvConf(original.encode());
        if (std::string error = record(entry); !error.empty())
            return failed(error);
        resolvConfHeld_ = entry;
        if (std::string error = resolvConf_->keep(original); !error.empty()) {
            forget(entry);
            resolvConfHeld_.reset();
            return failed(error);
        }
    }
    c.dnsLinks.insert(r.interfaceIndex);
    dnsWanted_[r.interfaceIndex] = DnsWanted{r.servers, true, true, ++dnsOrder_};
    resolvConfLink_ = r.interfaceIndex;
    if (std::string error = resolvConf_->write(r.servers); !error.empty())
        return failed(error); // the claim is recorded: given up with the connection
    log(c.peer,
        "DNS servers of " + interfaceName(r.interfaceIndex) + " written to " + resolvConf_->path());
    return {};
}

void Broker::undoDns(int link, bool linkGone) {
    const auto wanted = dnsWanted_.find(link);
    if (wanted != dnsWanted_.end() && wanted->second.inFile) {
        releaseResolvConf(link);
        return;
    }
    if (wanted != dnsWanted_.end())
        dnsWanted_.erase(wanted);
    // A link that went took its servers with it.
    if (!linkGone && dns_.available())
        dns_.revertLink(link);
    forget(JournalEntry::ofDns(link));
}

void Broker::releaseResolvConf(int link) {
    dnsWanted_.erase(link);
    if (resolvConfLink_ != link)
        return;
    const DnsWanted* next = nullptr;
    int nextLink = 0;
    for (const auto& [index, wanted] : dnsWanted_)
        if (wanted.inFile && (!next || wanted.order > next->order)) {
            next = &wanted;
            nextLink = index;
        }
    if (next) {
        resolvConfLink_ = nextLink;
        if (std::string error = resolvConf_->write(next->servers); !error.empty())
            std::fprintf(stderr, "vantor-netd: %s\n", error.c_str());
        return;
    }
    resolvConfLink_ = 0;
    if (!resolvConfHeld_)
        return;
    putBackResolvConf(resolvConfHeld_->saved);
    forget(*resolvConfHeld_);
    resolvConfHeld_.reset();
}

void Broker::putBackResolvConf(const std::string& saved) {
    const auto original = ResolvConfFile::Original::decode(saved);
    if (!resolvConf_ || !original) {
        std::fprintf(stderr, "vantor-netd: the resolver file's original %s\n",
                     resolvConf_ ? "cannot be read from the journal" : "has nowhere to go");
        return;
    }
    if (std::string error = resolvConf_->restore(*original); !error.empty())
        std::fprintf(stderr, "vantor-netd: %s\n", error.c_str());
    else
        std::fprintf(stderr, "vantor-netd: %s put back as it was\n", resolvConf_->path().c_str());
}

void Broker::resolverStarted() {
    int told = 0;
    for (const auto& [link, wanted] : dnsWanted_) {
        if (wanted.inFile)
            continue;
        if (std::string error = dns_.setLinkDns(link, wanted.servers, wanted.tunnel);
            !error.empty())
            std::fprintf(stderr, "vantor-netd: DNS servers of link %d not set again: %s\n", link,
                         error.c_str());
        else
            ++told;
    }
    if (told)
        std::fprintf(stderr, "vantor-netd: resolved started: DNS servers of %d links set again\n",
                     told);
}

void Broker::resolvConfTouched() {
    if (!resolvConf_ || !resolvConf_->replacedByOther() || resolvConfLink_ == 0 || !resolvConfHeld_)
        return;
    // What the other program wrote is what the system wants once the tunnel is gone; a file
    // only taken away replaces nothing, and what was there before still comes back.
    ResolvConfFile::Original now;
    if (resolvConf_->read(now).empty() && now.kind != ResolvConfFile::Original::Kind::Absent) {
        const JournalEntry entry = JournalEntry::ofResolvConf(now.encode());
        if (replaceRecord(*resolvConfHeld_, entry).empty()) {
            resolvConfHeld_ = entry;
            resolvConf_->keep(now);
        }
    }
    const auto wanted = dnsWanted_.find(resolvConfLink_);
    if (wanted == dnsWanted_.end())
        return;
    if (std::string error = resolvConf_->write(wanted->second.servers); !error.empty())
        std::fprintf(stderr, "vantor-netd: %s\n", error.c_str());
    else
        std::fprintf(stderr, "vantor-netd: %s was replaced; the tunnel's servers written again\n",
                     resolvConf_->path().c_str());
}

Reply Broker::keepDns(Connection& c) {
    // The user's choice of servers for an adapter stays after the program ends; those of our
    // own tunnels go with them anyway.
    for (auto link = c.dnsLinks.begin(); link != c.dnsLinks.end();) {
        if (c.tuns.contains(*link)) {
            ++link;
            continue;
        }
        forget(JournalEntry::ofDns(*link));
        dnsWanted_.erase(*link);
        link = c.dnsLinks.erase(link);
    }
    return {};
}

Reply Broker::setGuard(Connection& c, const Request& r) {
    if ((r.flags & ~KnownGuardFlags) != 0)
        return status(Status::Invalid, "unknown guard flags");
    if ((r.address != 0 && !isUnicast(r.address)) || r.hosts.size() > tunnel::MaxGuardHosts ||
        !std::all_of(r.hosts.begin(), r.hosts.end(), isUnicast))
        return status(Status::Invalid, "a unicast server and up to sixteen unicast hosts");
    tunnel::GuardState guard;
    guard.killSwitch = (r.flags & GuardKillSwitch) != 0;
    guard.carrier = (r.flags & GuardPptp) ? tunnel::GuardCarrier::Pptp : tunnel::GuardCarrier::L2tp;
    guard.server = r.address;
    guard.allowedHosts = r.hosts;
    const JournalEntry entry = JournalEntry::ofGuard(c.peer.uid, guard);
    const std::optional<tunnel::GuardState> previous = c.guard;
    std::string error = previous
                            ? replaceRecord(JournalEntry::ofGuard(c.peer.uid, *previous), entry)
                            : record(entry);
    if (!error.empty())
        return failed(error);
    c.guard = guard;
    // The user came back: what a dead broker kept for them is replaced by this.
    std::vector<OrphanGuard> adopted;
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
    for (const OrphanGuard& orphan : adopted)
        forget(orphan.entry);
    if (previous != guard)
        log(c.peer, std::string("guard set, kill switch ") + (guard.killSwitch ? "on" : "off") +
                        ", server " + addressText(guard.server));
    return {};
}

Reply Broker::clearGuard(Connection& c) {
    if (!c.guard)
        return {};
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

std::string Broker::refreshFirewall(bool force) {
    FirewallState state;
    bool guarded = false;
    std::vector<std::string> allTuns;
    for (const auto& [id, c] : connections_) {
        for (const auto& [index, tun] : c.tuns) {
            if (interfaceName(index) != tun.name)
                continue; // gone with its descriptor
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
    if (!guarded) {
        if (!applied_ && !force)
            return {};
        applied_.reset();
        return firewall_.remove();
    }
    addLocalSubnets(state, allTuns);
    if (applied_ && *applied_ == state && !force)
        return {};
    if (std::string error = firewall_.apply(state); !error.empty())
        return error;
    applied_ = std::move(state);
    return {};
}

std::optional<std::chrono::steady_clock::time_point> Broker::nextDeadline() const {
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const OrphanGuard& orphan : orphans_)
        if (!next || orphan.until < *next)
            next = orphan.until;
    return next;
}

void Broker::expire(std::chrono::steady_clock::time_point now) {
    std::vector<JournalEntry> ended;
    std::erase_if(orphans_, [&](const OrphanGuard& orphan) {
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
    for (auto& [index, tun] : c.tuns)
        releaseHostRoute(id, tun);
    for (const IpRoute& route : c.bypassRoutes)
        deleteRouteJournalled(route);
    for (const int link : c.dnsLinks)
        undoDns(link);
    deleteTuns(c);
    const std::optional<tunnel::GuardState> guard = c.guard;
    const unsigned uid = c.peer.uid;
    if (c.peer.permitted)
        log(c.peer, keepGuard && guard ? "connection closed, its changes undone but its guard"
                                       : "connection closed, its changes undone");
    connections_.erase(found);
    if (guard && !keepGuard) {
        if (const std::string error = refreshFirewall(); !error.empty())
            std::fprintf(stderr, "vantor-netd: cannot update the firewall table: %s\n",
                         error.c_str());
        forget(JournalEntry::ofGuard(uid, *guard));
    }
}

void Broker::closeAll() {
    // The table and the guards' journal entries stay as they are for the next broker.
    while (!connections_.empty())
        close(connections_.begin()->first, true);
}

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

std::string Broker::record(const JournalEntry& entry) {
    outstanding_.push_back(entry);
    if (std::string error = journal_.save(outstanding_); !error.empty()) {
        outstanding_.pop_back();
        return "the journal cannot be written: " + error;
    }
    return {};
}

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

void Broker::forget(const JournalEntry& entry) {
    const auto found = std::find(outstanding_.begin(), outstanding_.end(), entry);
    if (found == outstanding_.end())
        return;
    outstanding_.erase(found);
    journal_.save(outstanding_);
}

} // namespace vantor::netd
