#pragma once

#include "tunnel/io/descriptor_closer.h"
#include "tunnel/io/engine_loop.h"
#include "tunnel/io/name_resolver.h"
#include "tunnel/io/tun_device.h"
#include "tunnel/io/udp_socket.h"
#include "tunnel/l2tp/l2tp_tunnel.h"
#include "tunnel/network_privileges.h"
#include "tunnel/ppp/dial_session.h"
#include "tunnel/pptp/pptp_caller_link.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantor::tunnel {

// Which carrier a dial uses: an L2TP tunnel over UDP, or a PPTP call (TCP control connection
// and GRE).
enum class DialMode { L2tp, Pptp };

// What one dial needs: the server, the tunnel's and the link's settings, the TUN's name.
struct DialRequest {
    std::string server;        // host name or dotted address
    std::uint16_t port = 1701; // L2TP's port; other values for tests
    L2tpTunnelConfig tunnel;   // the caller role is forced
    PppLinkConfig ppp;         // credentials, accepted authentication, limits, encryption
    DialMode mode = DialMode::L2tp;
    std::uint16_t pptpPort = 1723; // PPTP's control port; other values for tests
    PptpCallConfig pptp;           // the caller role is forced
    std::string interfaceName = "vantor%d";
    // Send all IPv4 traffic through the tunnel (0.0.0.0/1 and 128.0.0.0/1, with a host route
    // keeping the server reachable the way it is now); hang-up removes exactly these routes.
    bool defaultRoute = false;
    // How long a hang-up, counted from the hang-up or from the link's end, waits for the peer to
    // acknowledge the farewells (CDN, StopCCN, LCP Terminate) before the engine lets the link go
    // anyway.
    Duration farewellLimit = std::chrono::seconds(3);
};

// The addresses the link was given (IPCP) and where it lives.
struct LinkProjection {
    Ipv4 localAddress = 0;
    Ipv4 peerAddress = 0;
    Ipv4 primaryDns = 0;
    Ipv4 secondaryDns = 0;
    std::uint16_t mtu = 0;
    std::string interfaceName;
    std::string encryption = "none"; // what CCP agreed, as encryptionName() words it
    // With the default route: the servers names are resolved through (the line's, or those
    // given by setDnsServers), or why they could not be set.
    std::vector<Ipv4> tunnelDns;
    std::string dnsProblem;
};

struct DialStatus {
    DialProgress progress = DialProgress::Idle;
    int error = 0; // dial_error code once Failed
    // Why the holder of the network privileges refused what the dial needed, when that ended it.
    std::string refusal;
    // A dial is running. Once its link is over and its last packet sent, its farewells go on
    // in the background and the engine takes the next dial.
    bool active = false;
    int farewells = 0; // links of earlier dials still waiting for their goodbyes' answers
    LinkStatistics statistics;
    LinkProjection projection;
    // Checks of a connected link asked for out of turn (checkLink, a change of the path to the
    // server) and those the server answered.
    int peerChecks = 0;
    int peerChecksAnswered = 0;
};

// The caller role on a thread of its own: one dial at a time, over L2TP on UDP, its IPv4
// packets carried through a TUN interface. Every public call may come from any thread and
// returns at once; the work happens on the engine's thread. The notification runs on that
// thread and must only store what it is told (an atomic, a queued call): the engine waits for
// nothing while it runs, but the network does not wait for it either.
class DialEngine {
public:
    using Notification = std::function<void(DialProgress progress, int error)>;

    // The TUN interface, the GRE socket and the routes of every dial come from `privileges`
    // (by default this process's own).
    explicit DialEngine(std::shared_ptr<NetworkPrivileges> privileges = nullptr);
    ~DialEngine(); // hangs up a live link, bounded by its farewell limit
    DialEngine(const DialEngine&) = delete;
    DialEngine& operator=(const DialEngine&) = delete;

    // Starts a dial; false when one is still active or the engine thread could not start.
    // Failures come as a Failed notification: 711 or 5 (no network privileges: no broker, or
    // this user may not use it), 633 (no TUN), 868 (the server does not resolve), then whatever
    // the session ends with.
    bool dial(DialRequest request, Notification notify);
    void hangUp();
    // Asks the server of a connected link at once whether it is still there (LCP echoes a
    // second apart; silence for three of them drops the link). For a machine that woke from
    // sleep; the engine does the same by itself when the path to the server changes.
    void checkLink();
    // The DNS servers every dial that takes the default route puts on its interface instead of
    // those the line gives in IPCP (none: the line's again). Kept for the engine's life, like the
    // settings of an adapter that outlives its dials, and applied at once to a connected link.
    void setDnsServers(std::vector<Ipv4> servers);
    // What the engine last published; never waits for the engine thread.
    DialStatus status() const;
    // Blocks until no dial is active, every farewell has ended and the interfaces of earlier
    // dials are gone, or the time is up (for shutdown and tests, never a UI).
    bool waitUntilIdle(Duration limit) const;
    // Blocks until the engine takes a new dial and the interfaces of earlier dials are gone (with
    // them the routes through them), or the time is up: farewells may still run.
    bool waitUntilFree(Duration limit) const;
    // Blocks until the engine takes a new dial, or the time is up. The interface of the dial
    // before may still be on its way out (the kernel takes tens of milliseconds to remove one),
    // and its farewells may run: for a change of line, whose next dial need not wait for either.
    bool waitUntilDialable(Duration limit) const;

private:
    struct Dial;
    void startDial(std::shared_ptr<Dial> dial);
    void startTunnel(const std::optional<UdpAddress>& server);
    void startPptp(const UdpAddress& server);
    void onDatagrams(const std::shared_ptr<Dial>& dial);
    void onTunPackets();
    void onTimer(const std::shared_ptr<Dial>& dial, TimePoint now);
    void afterEvent(TimePoint now);
    void afterEvent(const std::shared_ptr<Dial>& dial, TimePoint now);
    // A dial whose link is over but whose farewells still wait for the server: it keeps its
    // socket and timer, gives up the rest, and the engine is free for the next dial.
    void depart(const std::shared_ptr<Dial>& dial);
    // Stops watching the broker's lifeline and the path to the server.
    void stopWatchingLinkHealth(Dial& dial);
    void progressed(DialProgress progress);
    void linkConnected();
    // Watches what the kernel says about the way to the server, once the link is up.
    void watchPath(Dial& dial);
    void onPathNews();
    void checkPeer(Dial& dial, TimePoint now);
    void publishChecks(Dial& dial);
    // The broker that made the dial's interface and routes went away: its successor undoes them,
    // so the link ends now, with the error that says why.
    void privilegesLost();
    void release();
    void release(const std::shared_ptr<Dial>& dial);
    // PPP over the dial's carrier (its L2TP tunnel or PPTP call), with the interface watched
    // and the session's deadlines on the loop's timer; then the session starts.
    void runSession(Dial& dial, Carrier& carrier);
    // Hands a descriptor of the dial to the loop; when the loop refuses it, the dial fails and
    // is released.
    bool watchOrFail(int fd, std::function<void()> onReadable);
    // Takes the interface out of the loop, then hands it to the closer, which closes it (and
    // with it its routes) off the engine's thread. The loop must never keep a closed
    // descriptor: the next dial's socket or interface gets its number.
    void closeTun(Dial& dial);
    void tunClosed(); // on the closer's thread
    // Takes away the routes the dial added through its interface (before the interface goes),
    // and its DNS servers.
    void removeRoutes(Dial& dial);
    // Names through the tunnel of a connected dial that routes all traffic through it; the
    // outcome goes into `projection`.
    void applyDns(Dial& dial, LinkProjection& projection);
    void report(DialProgress progress, int error);
    // The error a dial ends with when a call to the privileges' holder failed; `reason` is what
    // it said, kept with the status.
    int refused(const std::string& reason);
    // How a dial our side ended reads: a drop once the link was reported up, a failure before.
    void reportEnd(int error);

    std::shared_ptr<NetworkPrivileges> privileges_;
    EngineLoop loop_;
    NameResolver resolver_{loop_}; // after the loop: its answers stop before the loop goes
    // Engine thread only.
    std::shared_ptr<Dial> dial_;
    std::vector<std::shared_ptr<Dial>> departing_; // saying goodbye in the background
    // Shared with the other threads.
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    DialStatus status_;
    int farewells_ = 0; // departing_.size(), for the waits of other threads
    // The link's counts, written by the engine's thread per packet without a lock; status()
    // reads them. Outlives every dial, so a reader never meets a session that has gone.
    LinkCounters counters_;
    Duration farewellLimit_ = std::chrono::seconds(3);
    std::vector<Ipv4> dnsServers_; // setDnsServers'
    int tunsClosing_ = 0;          // handed to the closer, not yet closed
    // After what it reports to (the lock, the wait, the count): it goes first, closing what it
    // still holds.
    DescriptorCloser tunCloser_{[this] { tunClosed(); }};
};

} // namespace vantor::tunnel
