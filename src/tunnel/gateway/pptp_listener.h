#pragma once

#include "tunnel/gateway/deadline_queue.h"
#include "tunnel/io/datagram_batch.h"
#include "tunnel/io/engine_loop.h"
#include "tunnel/io/tcp_stream.h"
#include "tunnel/ppp/dial_session.h"
#include "tunnel/pptp/gre_socket.h"
#include "tunnel/pptp/pptp_call.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace vantor::tunnel {

// Faults a PPTP server can be told to show, for tests of the dialer's error paths.
struct PptpFaults {
    bool refuseTcp = false; // the control port is closed: connections are refused
    bool dropGre = false;   // GRE is neither read nor sent: the call comes up, PPP never does
};

struct PptpServiceConfig {
    bool enabled = false;
    std::uint16_t port = 1723; // 0: any free port
    PptpCallConfig call;       // the server role is forced
    PptpFaults faults;
    // Control connections from one source address that have not brought a link up: a caller
    // opening connection after connection cannot take the whole address pool. A line gateway
    // sets it to its own cap for L2TP tunnels.
    int halfOpenPerSource = 8;
    // The same, from all sources together: callers spread over many addresses cannot hold
    // control connections without end either.
    int halfOpenTotal = 64;
};

// What the PPTP server borrows from the gateway it runs beside: the address pool, the PPP
// settings of a new link (credential lookup, addresses, encryption offer), the links that
// opened and closed, and, when the gateway forwards callers' packets, where they go. All are
// called on the loop thread.
struct PptpListenerHooks {
    std::function<std::optional<Ipv4>()> takeAddress;
    std::function<void(Ipv4 address)> releaseAddress;
    // The link of a caller given `address`, whose control connection comes from `source`.
    std::function<PppLinkConfig(Ipv4 address, Ipv4 source)> linkConfig;
    // A link reached the connected state; the session lives until linkClosed for its address.
    std::function<void(Ipv4 address, DialSession& session)> linkOpened;
    std::function<void(Ipv4 address)> linkClosed;
    // Every IPv4 packet of a connected caller, with the address it was given. Unset: echo
    // requests to the server's own address are answered here and the rest dropped.
    std::function<void(Ipv4 address, ByteView packet)> ipPacket;
    // After a wake-up's packets went to ipPacket: the end of a batch of writes to the TUN.
    std::function<void()> flushIp;
    std::function<void()> changed; // after each batch of work: counts may have changed
};

// The server role of PPTP on an engine loop: TCP on the control port of one address, one call
// per control connection, and one raw GRE socket for all of them, whose packets are handed to
// the call whose id they carry when they come from that call's peer (the ids handed out are
// unique per peer among live calls). PPP on each call
// authenticates the caller and hands out an address; what a caller sends goes to the ipPacket
// hook, or without one, ICMP echo requests to the server's own address are answered here and
// everything else is dropped.
class PptpListener {
public:
    PptpListener(EngineLoop& loop, PptpServiceConfig config, Ipv4 ownAddress,
                 Duration farewellLimit, PptpListenerHooks hooks);
    ~PptpListener();
    PptpListener(const PptpListener&) = delete;
    PptpListener& operator=(const PptpListener&) = delete;

    // Opens the GRE socket and binds the control port, on any thread before start(). Why PPTP
    // cannot be served (no privilege for raw sockets, the port taken), or empty.
    std::string open(const std::string& address);
    std::uint16_t port() const { return port_; }

    // Loop thread only, from here on.
    void start();
    // Sends the GRE packets of the wake-up's data, queued by calls that framed them in place.
    void flushData() { greOut_.flush(); }
    void setFaults(const PptpFaults& faults);
    void dropAll(TimePoint now);
    int calls() const { return static_cast<int>(connections_.size()); }
    int connected() const { return connected_; }
    // Connections closed at once because their source, or all sources, had too many half-open
    // ones.
    int refusedHalfOpen() const { return refusedHalfOpen_; }
    // Connections closed because the peer left too much of our output unread.
    int closedUnread() const { return closedUnread_; }

private:
    int halfOpenFrom(Ipv4 peer) const;
    // A connection of `peer` got its link or is gone: no longer half-open.
    void leaveHalfOpen(Ipv4 peer);
    bool callIdTaken(Ipv4 peer, std::uint16_t callId) const;
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;
    // Keeps the counts and the GRE index up with what the connection has become.
    void noteState(Connection& connection);
    void schedule(const Connection& connection);
    bool listen();
    void onAccept();
    void onControlReadable(const ConnectionPtr& connection);
    void onGreReadable();
    void afterEvent(const ConnectionPtr& connection, TimePoint now);
    void flushControl(const ConnectionPtr& connection, TimePoint now);
    void onTimer(TimePoint now);
    Deadline nextDeadline();
    void remove(const ConnectionPtr& connection);
    void changed();

    EngineLoop& loop_;
    PptpServiceConfig config_;
    Ipv4 ownAddress_;
    Duration farewellLimit_;
    PptpListenerHooks hooks_;
    UdpAddress local_;
    std::uint16_t port_ = 0;
    TcpListener listener_;
    GreSocket gre_;
    // The packet path's memory, taken once: GRE read and sent per wake-up in one system call.
    DatagramBatch greOut_;
    DatagramReceiver greIn_;
    EngineLoop::TimerId timer_ = 0;
    std::unordered_map<int, ConnectionPtr> connections_; // by a number of their own
    // Calls by their peer's address and our call id (greKey()), as GRE packets name them.
    std::unordered_map<std::uint64_t, ConnectionPtr> byGre_;
    // Connections woken when their earliest deadline (PPP, PPTP, farewell) comes.
    DeadlineQueue<int> timers_;
    std::vector<int> due_;
    // Kept as connections come and go, so neither accepting nor publishing walks them all:
    // connections without a link yet, by source and in all, and links up now.
    std::unordered_map<Ipv4, int> halfOpenBySource_;
    int halfOpen_ = 0;
    int connected_ = 0;
    int nextId_ = 1;
    int refusedHalfOpen_ = 0;
    int closedUnread_ = 0;
    Bytes readBuffer_;
};

} // namespace vantor::tunnel
