#pragma once

#include "tunnel/gateway/address_pool.h"
#include "tunnel/gateway/auth_throttle.h"
#include "tunnel/gateway/check_worker.h"
#include "tunnel/gateway/deadline_queue.h"
#include "tunnel/gateway/gateway_faults.h"
#include "tunnel/gateway/pptp_listener.h"
#include "tunnel/io/datagram_batch.h"
#include "tunnel/io/engine_loop.h"
#include "tunnel/io/tun_device.h"
#include "tunnel/io/tunnel_routes.h"
#include "tunnel/io/udp_socket.h"
#include "tunnel/l2tp/l2tp_tunnel.h"
#include "tunnel/ppp/dial_session.h"
#include "tunnel/ppp/mppe_offer.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vantor::tunnel {

inline constexpr int DefaultHalfOpenPerSource = 8;
inline constexpr int DefaultHalfOpenLimit = 256;

struct GatewayConfig {
    std::string address = "127.0.0.1";
    std::uint16_t port = 1701; // 0: any free port (see LineGateway::port())
    Ipv4 ownAddress = 0;       // the gateway's end of every link; it answers pings itself
    Ipv4 poolFirst = 0;        // callers get poolFirst, poolFirst + 1, ... poolSize addresses
    int poolSize = 0;
    Ipv4 primaryDns = 0;
    Ipv4 secondaryDns = 0;
    AuthSet requiredAuth;
    // How callers are checked. It runs on the gateway's thread and must not block; a slow
    // check it hands back (StoredCredential::checkPassword) runs on a worker thread.
    CredentialLookup lookup;
    std::string hostName = "vantor-gateway";
    L2tpTunnelConfig tunnel; // the server role is forced
    PppLinkConfig ppp;       // limits and keepalive; roles, addresses and lookup come from above
    Duration farewellLimit = std::chrono::seconds(3);
    // Tunnels from one source address whose caller has not authenticated yet (half-open). A
    // flood of SCCRQs from one address would otherwise grow state without bound; beyond this
    // many, its SCCRQs are ignored until one of its tunnels authenticates or is gone. A genuine
    // caller has one, a NAT of a few callers some more.
    int halfOpenPerSource = DefaultHalfOpenPerSource;
    // Half-open tunnels from all sources together: a source address is easily forged, so the
    // cap per source alone does not bound them. When it is reached a new SCCRQ takes the place
    // of the oldest tunnel whose source has not proven itself yet (no SCCCN echoing our tunnel
    // id); with none of those, it is ignored.
    int halfOpenLimit = DefaultHalfOpenLimit;
    // A tunnel whose caller has not authenticated by then is ended (StopCCN), so a source that
    // answers nothing after SCCRQ, or never authenticates, gets its slots back.
    Duration tunnelSetupLimit = std::chrono::seconds(20);
    // How failed authentications are slowed down and, per source, refused for a while.
    AuthThrottleLimits authThrottle;
    // The threads that compare passwords with slow hashes, and how many checks may wait for
    // them; a check beyond that is refused at once.
    int checkThreads = 1;
    std::size_t checkQueue = 16;
    // Empty: the gateway answers ICMP echo and UDP echo to its own address itself and drops
    // every other packet. A name ("%d" numbered by the kernel): the gateway creates this
    // non-persistent TUN interface (root), gives it `ownAddress`, routes each connected
    // caller's address into it and forwards IPv4 both ways, so programs in the gateway's
    // network namespace talk with the callers.
    std::string tunInterface;
    // PPTP on TCP (pptp.port) of the same address, beside L2TP, with the same pool and callers.
    PptpServiceConfig pptp;
    // Told why a service the configuration asks for is off (PPTP without raw sockets), and of
    // each call that connects or ends (addresses and error codes only), from the gateway's thread.
    std::function<void(const std::string& line)> log;
};

struct GatewayStatus {
    int calls = 0;       // tunnels alive now, in any state
    int connected = 0;   // of those, links that carry IPv4
    int linksOpened = 0; // links that reached the connected state since start
    std::uint64_t echoReplies = 0;
    int refusedNoAddress = 0;   // address requests (IPCP) turned away because the pool was empty
    int refusedHalfOpen = 0;    // SCCRQs ignored, or PPTP connections closed at once: their source
                                // had too many half-open tunnels or control connections, or all
                                // half-open tunnels had proven sources
    int evictedUnproven = 0;    // tunnels of unproven sources dropped for a newer SCCRQ
    std::uint64_t heldBack = 0; // datagrams to unproven sources not sent: over three times what
                                // came from there
    int authThrottled = 0;      // attempts refused without a check: too many failures lately
    int checksRefused = 0;      // attempts refused because the check queue was full
    std::uint64_t udpEchoReplies = 0;
    std::uint64_t packetsToTun = 0;   // from callers, handed to the TUN interface
    std::uint64_t packetsFromTun = 0; // from the TUN interface, handed to a caller
    std::uint64_t packetsDropped = 0; // a caller's packet with another source address, or a
                                      // TUN packet for an address no connected caller holds
    int routeFailures = 0;            // callers hung up because their route could not be added
    int halfOpen = 0;                 // L2TP tunnels whose caller has not authenticated yet
    int halfOpenPeak = 0;             // the most there were at once
    // The gateway's timer wake-ups and the time they took, together and the longest: what one
    // costs with many calls, whose deadlines rarely fall together.
    std::uint64_t timerWakeUps = 0;
    std::uint64_t timerNanoseconds = 0;
    std::uint64_t timerNanosecondsMax = 0;
    std::uint64_t timerCallsDue = 0; // calls taken from the timer queue by those wake-ups
};

// The server role of the engine: L2TP on one UDP address, one tunnel with one call per
// caller, PPP authenticating callers and handing out addresses from a pool. Datagrams are
// told apart by the gateway's tunnel id, or for a new tunnel by the caller's address and its
// own tunnel id, so a repeated SCCRQ reaches the tunnel it already made. Without a TUN
// interface, ICMP and UDP echo requests to the gateway's own address are answered here and
// everything else a caller sends is dropped; with one, callers' packets go to the kernel of
// the gateway's namespace and back. Public calls may come from any thread.
class LineGateway {
public:
    explicit LineGateway(GatewayConfig config);
    ~LineGateway(); // hangs up every link, bounded by the farewell limit
    LineGateway(const LineGateway&) = delete;
    LineGateway& operator=(const LineGateway&) = delete;

    // Binds the address, creates the TUN interface if asked, and starts the thread. Why it
    // could not, or empty.
    std::string start();
    std::uint16_t port() const { return port_; }
    GatewayStatus status() const;
    // Ends every link now (StopCCN to each caller).
    void dropAll();
    // The faults to show from now on. Authentication refusals, silence and delays reach calls
    // already running; the offered protocols and the address refusal are fixed when a call
    // starts, as its negotiation is.
    void setFaults(const GatewayFaults& faults);
    GatewayFaults faults() const;
    // PPTP's control port, 0 while PPTP is off, and why it is off (empty when it runs or was
    // not asked for).
    std::uint16_t pptpPort() const { return pptpPort_; }
    std::string pptpProblem() const { return pptpProblem_; }
    void setPptpFaults(const PptpFaults& faults);
    // What CCP offers the links set up from now on, in both modes.
    void setEncryptionOffer(MppeOffer offer);

private:
    struct Call;
    using CallPtr = std::shared_ptr<Call>;
    void onDatagrams();
    void handleDatagram(const UdpAddress& from, ByteView datagram, TimePoint now);
    CallPtr newCall(const UdpAddress& from, std::uint16_t peerTunnelId, TimePoint now);
    // Whether a new tunnel from `from` may be made, making room if it must.
    bool admit(const UdpAddress& from);
    int halfOpenFrom(const UdpAddress& source) const;
    // A call enters or leaves the counts of half-open tunnels and connected links.
    void countHalfOpen(const Call& call, int change);
    void noteProgress(Call& call);
    // Puts the call's next deadline in the timer queue; after anything that may have moved it.
    void schedule(const Call& call);
    void sendFromCall(Call& call, const Bytes& datagram);
    // A call's data message built in place: into the wake-up's batch.
    void queueFromCall(Call& call, PacketBuffer& datagram);
    // Where a link's passwords are compared: off the loop, and throttled per source when known.
    CheckRunner checkRunner(std::optional<Ipv4> source);
    void afterEvent(const CallPtr& call, TimePoint now);
    void onTimer(TimePoint now);
    Deadline nextDeadline();
    void remove(const CallPtr& call, bool quietly = false);
    void note(const std::string& line) const;
    void publish();
    // The packet path: a caller's IPv4 packet, and what the TUN interface hands back.
    void onCallerPacket(Call& call, ByteView packet);
    void forwardToTun(Ipv4 callerAddress, ByteView packet);
    void onTunPackets();
    void linkUp(const CallPtr& call);
    // A connected caller of either kind becomes reachable through the TUN interface; why not,
    // or empty.
    std::string routeCaller(Ipv4 address, DialSession& session, TunnelRoutes& route);
    std::string openTun();
    void sendToCaller(const UdpAddress& to, const Bytes& datagram);
    void startPptp();
    // The link every caller gets, of either kind, before its own address and checks.
    PppLinkConfig callerLinkConfig() const;
    PppLinkConfig pptpLinkConfig(Ipv4 address, Ipv4 source);

    GatewayConfig config_;
    EngineLoop loop_;
    // After the loop: it goes first, so no job of its own outlives the loop it posts to.
    std::unique_ptr<CheckWorker> worker_;
    AuthThrottle throttle_; // engine thread only
    std::uint64_t callsMade_ = 0;
    UdpSocket socket_;
    // The packet path's memory, taken once: datagrams read and sent per wake-up in one system
    // call each way.
    DatagramBatch udpOut_;
    DatagramReceiver udpIn_;
    std::uint16_t port_ = 0;
    // Engine thread only. Every table is hashed, so a datagram, a TUN packet or a timer finds
    // its call in constant time however many callers there are.
    std::unordered_map<std::uint16_t, CallPtr> calls_; // by our tunnel id
    // By the caller's address, port and tunnel id (peerKey()): a repeated SCCRQ.
    std::unordered_map<std::uint64_t, CallPtr> byPeer_;
    AddressPool pool_;
    // Connected callers of both kinds, by their tunnel address, while their route is up.
    std::unordered_map<Ipv4, DialSession*> byAddress_;
    std::unordered_map<Ipv4, TunnelRoutes> pptpRoutes_; // L2TP calls hold their own
    // Calls by our tunnel id, woken when their earliest deadline (PPP, L2TP, set-up limit,
    // farewell) comes.
    DeadlineQueue<std::uint16_t> timers_;
    std::vector<std::uint16_t> due_; // those of one wake-up; kept to spare an allocation each
    // Kept as calls come and go, so neither admitting a caller nor publishing the status walks
    // every call: half-open tunnels by source address (network order) and in all, connected
    // L2TP links, and the unproven half-open tunnels oldest first (order -> tunnel id).
    std::unordered_map<std::uint32_t, int> halfOpenBySource_;
    int halfOpen_ = 0;
    int connected_ = 0;
    std::map<std::uint64_t, std::uint16_t> unproven_;
    TunDevice tun_;
    GatewayStatus counters_;
    GatewayFaults faults_;
    DelayedDatagrams delayed_;
    // Shared.
    mutable std::mutex mutex_;
    std::condition_variable empty_;
    GatewayStatus status_;
    GatewayFaults sharedFaults_;
    // Set up by start(); loop thread after that.
    std::shared_ptr<PptpListener> pptp_;
    std::uint16_t pptpPort_ = 0;
    std::string pptpProblem_;
};

} // namespace vantor::tunnel
