#include "netd/broker.h"

#include "netd/resolv_conf_file.h"
#include "netd/resolved_dns.h"
#include "tunnel/io/tun_device.h"
#include "tunnel/pptp/gre_socket.h"

#include <algorithm>
#include <cstdio>
#include <net/if.h>
#include <utility>

namespace vantor::netd {

using tunnel::IpRoute;
using tunnel::UniqueFd;

namespace {

constexpr std::uint16_t MinimumMtu = 68; // what IPv4 demands of every link

// An address a host may send to: not 0.0.0.0/8, not multicast, not the reserved block or the
// broadcast address.
bool isUnicast(Ipv4 address) {
    const unsigned top = address >> 24;
    return top != 0 && top < 224;
}

bool isLoopback(Ipv4 address) {
    return (address >> 24) == 127;
}

// Only a pattern the kernel numbers itself ("vantor%d"): a plain name could attach to an
// existing persistent TUN interface of someone else.
bool validNamePattern(const std::string& name) {
    if (name.empty() || name.size() > MaxInterfaceName)
        return false;
    const auto marker = name.find("%d");
    if (marker == std::string::npos || name.find("%d", marker + 2) != std::string::npos)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == marker || i == marker + 1)
            continue;
        const char c = name[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain)
            return false;
    }
    return true;
}

std::string interfaceName(int index) {
    char name[IF_NAMESIZE] = {};
    if (index <= 0 || !::if_indextoname(static_cast<unsigned>(index), name))
        return {};
    return name;
}

Reply status(Status s, std::string text = {}) {
    Reply reply;
    reply.status = s;
    reply.text = std::move(text);
    return reply;
}

Reply failed(const std::string& text) {
    return status(Status::Failed, text);
}

std::string addressText(Ipv4 a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                  a & 255);
    return text;
}

void log(const Peer& peer, const std::string& what) {
    std::fprintf(stderr, "vantor-netd: uid %u pid %d: %s\n", static_cast<unsigned>(peer.uid),
                 static_cast<int>(peer.pid), what.c_str());
}

} // namespace

Broker::Broker(BrokerJournal& journal, ResolvedDns& dns, DnsWorker& worker, BrokerLimits limits)
    : journal_(journal), dns_(dns), worker_(worker), limits_(limits) {}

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
        else if (entry->kind == JournalEntry::Kind::ResolvConf)
            putBackResolvConf(entry->saved);
        else if (!interfaceName(entry->interfaceIndex).empty())
            recoverDns(*entry); // a link that went took its servers with it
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
    }
    out.reply.id = r.id;
    if (std::exchange(deferred_, false)) {
        out.pending = true;
        return out;
    }
    if (out.reply.status != Status::Ok)
        log(c.peer, std::string("refused: ") + statusName(out.reply.status) +
                        (out.reply.text.empty() ? "" : " (" + out.reply.text + ")"));
    return out;
}

Reply Broker::openTun(ConnectionId id, Connection& c, const Request& r, UniqueFd& fd) {
    if (!validNamePattern(r.name))
        return status(Status::Invalid, "an interface name pattern with one %d");
    if ((r.flags & ~KnownTunFlags) != 0)
        return status(Status::Invalid, "unknown TUN flags");
    forgetVanishedTuns(id, c);
    if (c.tuns.size() >= limits_.tunsPerConnection)
        return status(Status::Exhausted);
    tunnel::TunDevice device;
    if (std::string error = device.open(r.name, (r.flags & TunVnetHeader) != 0); !error.empty())
        return failed(error);
    if (std::string error = device.setOwner(c.peer.uid, c.peer.gid); !error.empty())
        return failed(error);
    Reply reply;
    reply.interfaceIndex = device.index();
    reply.text = device.name();
    c.tuns[device.index()].name = device.name();
    log(c.peer, "opened " + device.name());
    // A guarded caller's new interface is the tunnel: let it through before it carries anything.
    if (c.guard)
        if (std::string error = refreshFirewall(); !error.empty())
            return failed(error);
    // Non-persistent: once our copy of the descriptor is closed after the reply, the interface
    // lives exactly as long as the client holds it.
    fd = device.release();
    return reply;
}

Reply Broker::configureTun(Connection& c, const Request& r) {
    const auto tun = c.tuns.find(r.interfaceIndex);
    if (tun == c.tuns.end() || interfaceName(r.interfaceIndex) != tun->second.name)
        return status(Status::NotYours, "no TUN interface of this connection has that index");
    if (!isUnicast(r.address) || isLoopback(r.address) ||
        (r.peer != 0 && (!isUnicast(r.peer) || isLoopback(r.peer))))
        return status(Status::Invalid, "the addresses must be unicast");
    if (r.mtu < MinimumMtu)
        return status(Status::Invalid, "an MTU below 68");
    if (std::string error = tunnel::configureInterface(r.interfaceIndex, r.address, r.peer, r.mtu);
        !error.empty())
        return failed(error);
    log(c.peer, "configured " + tun->second.name + " " + addressText(r.address));
    return {};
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

Reply Broker::addTunnelRoutes(ConnectionId id, Connection& c, const Request& r) {
    const auto found = c.tuns.find(r.interfaceIndex);
    if (found == c.tuns.end() || interfaceName(r.interfaceIndex) != found->second.name)
        return status(Status::NotYours, "no TUN interface of this connection has that index");
    if (!isUnicast(r.address))
        return status(Status::Invalid, "the server must be a unicast address");
    Tun& tun = found->second;
    if (tun.routed)
        return status(Status::Invalid, "the interface has its routes already");
    std::string error;
    const auto host = tunnel::serverHostRoute(r.address, error);
    if (!host)
        return failed(error);
    tun.routed = true;
    if (*host) {
        // Several tunnels to one server share its host route; it goes with its last user.
        auto shared = std::find_if(hostRoutes_.begin(), hostRoutes_.end(),
                                   [&](const SharedRoute& s) { return s.route == **host; });
        if (shared == hostRoutes_.end()) {
            bool exists = false;
            error = addRouteJournalled(**host, &exists);
            if (!error.empty() && !exists)
                return failed(error);
            // One the system had before is not ours to take away.
            if (!exists)
                hostRoutes_.push_back(SharedRoute{**host, {id}});
            if (!exists)
                tun.hostRoute = **host;
        } else {
            shared->users.insert(id);
            tun.hostRoute = **host;
        }
    }
    for (const Ipv4 half : {Ipv4(0), Ipv4(0x80000000)}) {
        const IpRoute route{half, 1, 0, r.interfaceIndex, 0};
        if (error = addRouteJournalled(route); !error.empty())
            return failed(error); // what went in stays recorded, and goes with the connection
        tun.routes.push_back(route);
    }
    log(c.peer, "routed all traffic through " + tun.name + ", server " + addressText(r.address));
    return {};
}

Reply Broker::removeTunnelRoutes(ConnectionId id, Connection& c, int index) {
    const auto found = c.tuns.find(index);
    if (found == c.tuns.end())
        return status(Status::NotYours, "no TUN interface of this connection has that index");
    Tun& tun = found->second;
    for (auto route = tun.routes.rbegin(); route != tun.routes.rend(); ++route)
        deleteRouteJournalled(*route);
    tun.routes.clear();
    releaseHostRoute(id, tun);
    tun.routed = false;
    return {};
}

void Broker::forgetVanishedTuns(ConnectionId id, Connection& c) {
    for (auto tun = c.tuns.begin(); tun != c.tuns.end();) {
        if (interfaceName(tun->first) == tun->second.name) {
            ++tun;
            continue;
        }
        // The client closed it: the routes through it went with it (deleting settles the
        // journal), and the host route to its server is one user lighter.
        for (auto route = tun->second.routes.rbegin(); route != tun->second.routes.rend(); ++route)
            deleteRouteJournalled(*route);
        releaseHostRoute(id, tun->second);
        if (c.dnsLinks.erase(tun->first) != 0)
            undoDns(tun->first, true);
        tun = c.tuns.erase(tun);
    }
}

void Broker::releaseHostRoute(ConnectionId id, Tun& tun) {
    if (!tun.hostRoute)
        return;
    const auto shared =
        std::find_if(hostRoutes_.begin(), hostRoutes_.end(),
                     [&](const SharedRoute& s) { return s.route == *tun.hostRoute; });
    tun.hostRoute.reset();
    if (shared == hostRoutes_.end())
        return;
    shared->users.erase(id);
    // Another of this connection's tunnels may still use it.
    const auto& tuns = connections_[id].tuns;
    const bool stillUsed = std::any_of(tuns.begin(), tuns.end(), [&](const auto& entry) {
        return entry.second.hostRoute && *entry.second.hostRoute == shared->route;
    });
    if (stillUsed)
        shared->users.insert(id);
    if (!shared->users.empty())
        return;
    deleteRouteJournalled(shared->route);
    hostRoutes_.erase(shared);
}

Reply Broker::addBypassRoute(Connection& c, const Request& r) {
    if (!isUnicast(r.address) || (r.peer != 0 && !isUnicast(r.peer)))
        return status(Status::Invalid,
                      "a host route to a unicast address through a unicast gateway");
    if (r.interfaceIndex <= 0 || interfaceName(r.interfaceIndex).empty())
        return status(Status::Invalid, "no interface has that index");
    if (heldByOther(c, r.interfaceIndex))
        return status(Status::NotYours, "the interface is another connection's TUN");
    if (c.bypassRoutes.size() >= limits_.bypassRoutesPerConnection)
        return status(Status::Exhausted);
    const IpRoute route{r.address, 32, r.peer, r.interfaceIndex, 0};
    if (std::find(c.bypassRoutes.begin(), c.bypassRoutes.end(), route) != c.bypassRoutes.end())
        return status(Status::Invalid, "this connection has added that route already");
    if (std::string error = addRouteJournalled(route); !error.empty())
        return failed(error);
    c.bypassRoutes.push_back(route);
    log(c.peer, "bypass route to " + addressText(r.address) + " via " + addressText(r.peer));
    return {};
}

Reply Broker::deleteBypassRoute(Connection& c, const Request& r) {
    const IpRoute route{r.address, 32, r.peer, r.interfaceIndex, 0};
    const auto found = std::find(c.bypassRoutes.begin(), c.bypassRoutes.end(), route);
    if (found == c.bypassRoutes.end())
        return status(Status::NotYours, "this connection added no such route");
    deleteRouteJournalled(route);
    c.bypassRoutes.erase(found);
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

std::string Broker::addRouteJournalled(const IpRoute& route, bool* exists) {
    const JournalEntry entry = JournalEntry::ofRoute(route);
    if (std::string error = record(entry); !error.empty())
        return error;
    std::string error = tunnel::addRoute(route, exists);
    if (!error.empty())
        forget(entry); // not made: nothing to undo, and one that existed is not ours
    return error;
}

void Broker::deleteRouteJournalled(const IpRoute& route) {
    tunnel::deleteRoute(route);
    forget(JournalEntry::ofRoute(route));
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
