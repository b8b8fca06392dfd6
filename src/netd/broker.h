#pragma once

#include "netd/broker_journal.h"
#include "netd/firewall_table.h"
#include "netd/netd_protocol.h"
#include "tunnel/base/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantor::netd {

class DnsWorker;
class ResolvedDns;
class ResolvConfFile;

// Who is on the other end of a connection, as the kernel reports it (SO_PEERCRED,
// SO_PEERGROUPS), and whether that lets them in.
struct Peer {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    bool permitted = false;
};

// Bounds on what one connection, and all of them, may hold.
struct BrokerLimits {
    std::size_t connections = 64;
    std::size_t connectionsPerUser = 8;
    std::size_t tunsPerConnection = 4;
    // A dial needs one route outside the tunnel (to its server), a few with a line change.
    std::size_t bypassRoutesPerConnection = 4;
    std::size_t dnsLinksPerConnection = 4;
    std::size_t greSocketsPerConnection = 4;
    std::size_t greSockets = 256; // out at once, with those whose connection closed
    // How long the guard of a broker that died is kept for its user to come back for it.
    std::chrono::milliseconds guardGrace = std::chrono::seconds(30);
};

// What the broker does for its connections, without the sockets: every request checked against
// what the asking connection holds, every change recorded in the journal before it is made, and
// all of a connection's changes undone when it closes. One thread.
class Broker {
public:
    using ConnectionId = std::uint64_t;

    // `dns` answers on the serving thread (whether resolved runs, recovery); `worker` makes the
    // requests' changes away from it.
    Broker(BrokerJournal& journal, ResolvedDns& dns, DnsWorker& worker, BrokerLimits limits = {});

    // Undoes what a broker that died left behind (the journal), then clears the journal.
    // How many changes were undone.
    int recover();

    // A new connection, or 0 when the limits allow no more from this peer.
    ConnectionId open(const Peer& peer);
    struct Outcome {
        Reply reply;
        tunnel::UniqueFd fd; // goes with the reply
        bool closeAfter = false;
        // The reply comes later, through the deferred-reply handler: the connection waits for
        // it and sends nothing else meanwhile.
        bool pending = false;
    };
    // Where the replies of pending requests go, on the serving thread.
    using DeferredReply = std::function<void(ConnectionId, const Reply&)>;
    void onDeferredReply(DeferredReply deliver) { deliver_ = std::move(deliver); }
    Outcome handle(ConnectionId connection, const Request& request);
    // Undoes everything the connection changed (routes, DNS, its guard) and forgets it.
    void close(ConnectionId connection);
    // The broker stops: every connection's changes are undone, except the guards, which stay in
    // the table and the journal for the broker that starts next (a restart must not open them).
    void closeAll();

    // When the next guard left by a dead broker runs out of grace, if one is kept.
    std::optional<std::chrono::steady_clock::time_point> nextDeadline() const;
    // Lets go of the guards whose grace has ended.
    void expire(std::chrono::steady_clock::time_point now);

    std::size_t connectionCount() const { return connections_.size(); }

    // Where no resolver service runs, the tunnels' DNS servers go into this resolver file
    // (null: they are refused as Unavailable). Set before recover(), which also puts back what a
    // broker that died left in it.
    void manageResolvConf(ResolvConfFile* file) { resolvConf_ = file; }
    // resolved started again and has forgotten every link: each link's servers are set again.
    void resolverStarted();
    // Something happened in the resolver file's folder: when another program replaced the file
    // while we manage it, what it wrote becomes what comes back at the end, and ours is written
    // again.
    void resolvConfTouched();

private:
    // A GRE socket handed out (gre_requests.cpp): its mark, its server, and the inode by which
    // the kernel's list of raw sockets tells whether it still exists; the call it is bound to:
    // ours, which its filter lets in, and the server's, which the table lets out (0: nothing
    // goes out yet).
    struct GreOut {
        std::uint32_t mark = 0;
        Ipv4 server = 0;
        ino_t inode = 0;
        std::uint16_t callId = 0;
        std::uint16_t peerCallId = 0;
    };
    struct Tun {
        std::string name;
        bool configured = false; // its one address pair is set
        Ipv4 local = 0;
        Ipv4 peer = 0;
        bool routed = false;
        std::vector<tunnel::IpRoute> routes;      // the halves through it
        std::optional<tunnel::IpRoute> hostRoute; // the shared route to its server
    };
    struct Connection {
        Peer peer;
        std::map<int, Tun> tuns; // by interface index
        std::vector<tunnel::IpRoute> bypassRoutes;
        std::set<int> dnsLinks; // DNS changed on these links
        std::optional<tunnel::GuardState> guard;
        std::vector<GreOut> gre;   // its GRE sockets
        std::vector<Ipv4> servers; // the line servers it named, the latest last
        std::set<Ipv4> pinned;     // of those, the ones whose host route it shares
    };
    // A guard a broker that died left in the journal, kept until its user sets one again.
    struct OrphanGuard {
        JournalEntry entry;
        std::chrono::steady_clock::time_point until;
    };
    // A host route to a server that several connections' tunnels may need at once.
    struct SharedRoute {
        tunnel::IpRoute route;
        std::set<ConnectionId> users;
    };

    Reply openTun(ConnectionId id, Connection& c, const Request& r, tunnel::UniqueFd& fd);
    Reply configureTun(Connection& c, const Request& r);
    // GRE sockets (gre_requests.cpp). Each one out carries a mark of its own, which the table
    // holds to GRE from a local address to its server; the table stays as long as any of them
    // exists, also after its connection closed (the mark then lets nothing out), and the
    // sockets a broker before this one handed out count as such until they are closed.
    // A socket is bound to one call: it receives only GRE keyed with our call id, and sends
    // only GRE keyed with the server's once BindGreCall names it; no two sockets to one server
    // share either id.
    Reply openGreCall(Connection& c, const Request& r, tunnel::UniqueFd& fd);
    Reply bindGreCall(Connection& c, const Request& r);
    // Whether a socket out to `server` (of any connection) already has `pick` as its id.
    bool greCallIdTaken(Ipv4 server, std::uint16_t GreOut::*pick, std::uint16_t id) const;
    std::uint32_t freeGreMark() const;
    std::size_t greSocketsOut() const;
    // Forgets the GRE sockets that were closed: of `c`, or the ones whose connection went.
    void forgetClosedGre(std::vector<GreOut>& sockets);
    // The connection goes: its sockets may still be held, but send nothing from now on.
    void leaveGre(Connection& c);
    // Looks again, now and then, whether the sockets left behind are closed yet.
    void checkLeftGre(std::chrono::steady_clock::time_point now);
    // What a broker before this one may have left out (any raw GRE socket now open).
    void adoptLeftGre();
    void addGreSockets(FirewallState& state) const;
    std::vector<GreOut> greLeft_;
    std::uint32_t greMarkNext_ = 0;
    std::optional<std::chrono::steady_clock::time_point> greCheckAt_;
    Reply addTunnelRoutes(ConnectionId id, Connection& c, const Request& r);
    Reply addTunnelHalves(Connection& c, Tun& tun, const Request& r);
    Reply removeTunnelRoutes(ConnectionId id, Connection& c, int index);
    Reply addBypassRoute(Connection& c, const Request& r);
    Reply deleteBypassRoute(Connection& c, const Request& r);
    Reply setDns(ConnectionId id, Connection& c, const Request& r);
    Reply revertDns(ConnectionId id, Connection& c, const Request& r);
    Reply keepDns(Connection& c);
    Reply setGuard(Connection& c, const Request& r);
    Reply clearGuard(Connection& c);
    // Makes the table say what the guards say now (every connection's and the orphans'), or
    // takes it away when there are none; nothing when it says so already.
    std::string refreshFirewall(bool force = false);
    void close(ConnectionId connection, bool keepGuard);

    // TUNs, their addresses and the routes: each only for the caller's own tunnel.
    // The TUN interfaces the broker made for the connection are deleted by their index, made
    // persistent or renamed as they may be.
    void deleteTuns(Connection& c);
    // Why `address` may not be a TUN address of this connection (in use on the machine, inside
    // another link's subnet, another connection's server), or empty.
    std::string addressRefusal(const Connection& c, int index, Ipv4 address, bool local) const;
    // A line server the connection names (its GRE socket, its routes, its guard): refused when
    // another connection's TUN holds it as an address; else remembered, so that no other
    // connection's TUN address or route outside the tunnel covers it later.
    std::optional<Reply> claimServer(ConnectionId id, Connection& c, Ipv4 server);
    bool serverOfOther(const Connection& c, Ipv4 address) const;
    bool ownServer(const Connection& c, Ipv4 address) const;

    // A TUN index of another connection (routes and DNS through it are theirs to ask for).
    bool heldByOther(const Connection& c, int index) const;
    bool dnsHeldByOther(const Connection& c, int index) const;
    // Forgets the TUN interfaces of the connection that no longer exist (closed by the client),
    // settling what was recorded for them, so that a long-lived client is never out of room.
    void forgetVanishedTuns(ConnectionId id, Connection& c);

    // A link's DNS servers as this broker set them, to set again when resolved restarts, or kept
    // in the resolver file instead (`inFile`) where no resolved runs.
    struct DnsWanted {
        std::vector<Ipv4> servers;
        bool tunnel = false;
        bool inFile = false;
        std::uint64_t order = 0; // the latest tunnel's servers are the ones in the file
        bool applied = false;    // resolved has them (a repeat of the same asks nothing)
    };
    Reply setResolvConf(Connection& c, const Request& r);
    // Undoes the DNS change of one link, however it was made; `then` once it is undone.
    void undoDns(int link, bool linkGone = false, std::function<void()> then = {});
    // The resolver file after `link` gave up its claim on it: the servers of the latest other
    // tunnel that wants it, or what it held before.
    void releaseResolvConf(int link);
    // Puts back what the resolver file held (a journal entry's word).
    void putBackResolvConf(const std::string& saved);
    // DNS requests whose D-Bus calls run on the worker: each ends with a deferred reply.
    // Sets the servers of a link recorded in the journal (on the worker).
    Reply applyDns(ConnectionId id, const Request& r, bool tunnel,
                   std::chrono::steady_clock::time_point deadline);
    // Marks the request being handled as answered later.
    Reply deferred();
    // Sends the reply of a pending request.
    void replyLater(ConnectionId id, std::uint32_t requestId, Reply answer);
    // The journal entry of a link's DNS change (one per link), or the end.
    std::vector<JournalEntry>::iterator findDnsRecord(int link);
    // Gives a link a dead broker changed back the DNS settings its journal entry says it had,
    // on the worker: the entry stays until that is done, and the broker serves meanwhile.
    void recoverDns(const JournalEntry& entry);

    // Journalled changes: recorded, then made; undone, then forgotten.
    std::string addRouteJournalled(const tunnel::IpRoute& route, bool* exists = nullptr);
    void deleteRouteJournalled(const tunnel::IpRoute& route);
    void releaseHostRoute(ConnectionId id, Tun& tun);

    // Host routes to the line servers (server_routes.cpp). Another connection's tunnel halves
    // cover every address, so a server a connection names gets its host route the moment it is
    // named, through the physical way out, before any of its control or authentication leaves;
    // its later tunnel routes share that route. Shared like the tunnels' host routes, and gone
    // with the last connection that named or routed through it.
    std::string pinServer(ConnectionId id, Connection& c, Ipv4 server);
    // The connection no longer names `server` (it forgot it, or it closes).
    void unpinServer(ConnectionId id, Connection& c, Ipv4 server);
    // The shared host route to `server`, or the end.
    std::vector<SharedRoute>::iterator sharedHostRoute(Ipv4 server);
    // Whether the connection still needs its share of `shared` (a pin or a tunnel's host route).
    bool usesHostRoute(const Connection& c, const SharedRoute& shared) const;
    std::string record(const JournalEntry& entry);
    void forget(const JournalEntry& entry);
    std::string replaceRecord(const JournalEntry& old, const JournalEntry& entry);

    BrokerJournal& journal_;
    ResolvedDns& dns_;
    DnsWorker& worker_;
    DeferredReply deliver_;
    bool deferred_ = false;
    BrokerLimits limits_;
    std::map<ConnectionId, Connection> connections_;
    std::vector<SharedRoute> hostRoutes_;
    std::vector<JournalEntry> outstanding_;
    std::vector<OrphanGuard> orphans_;
    FirewallTable firewall_;
    std::optional<FirewallState> applied_; // what the table holds, when we made it
    ConnectionId nextId_ = 1;
    ResolvConfFile* resolvConf_ = nullptr;
    std::map<int, DnsWanted> dnsWanted_;         // by link index
    std::optional<JournalEntry> resolvConfHeld_; // what the file held before we took it over
    int resolvConfLink_ = 0;                     // whose servers are in the file
    std::uint64_t dnsOrder_ = 0;
};

} // namespace vantor::netd
