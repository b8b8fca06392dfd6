#include "tunnel/gateway/line_gateway.h"

#include "tunnel/base/dial_error.h"
#include "tunnel/base/ipv4_text.h"
#include "tunnel/gateway/check_answer_hook.h"
#include "tunnel/io/icmp_echo.h"
#include "tunnel/io/tunnel_routes.h"
#include "tunnel/io/udp_echo.h"
#include "tunnel/l2tp/l2tp_header.h"
#include "tunnel/l2tp/l2tp_messages.h"

#include <arpa/inet.h>

namespace vantor::tunnel {

namespace {

bool isIpv4(ByteView packet) {
    return packet.size() >= 20 && (packet[0] >> 4) == 4;
}

// Bounds the TUN packets handled per wake-up, like the datagrams: under a bulk transfer one
// direction must not starve the other, nor the timers.
constexpr int TunPacketsPerWakeUp = 64;

// To a source that has not proven it receives at its address, at most this many times the
// bytes it sent (the anti-amplification rule of QUIC, RFC 9000 section 8): a forged SCCRQ
// must not make the gateway a loudspeaker aimed at its victim.
constexpr std::uint64_t UnprovenSendFactor = 3;

// A caller's tunnel as one number: its address and port (network order) and its tunnel id.
std::uint64_t peerKey(const UdpAddress& peer, std::uint16_t tunnelId) {
    return (std::uint64_t(peer.address.sin_addr.s_addr) << 32) |
           (std::uint64_t(peer.address.sin_port) << 16) | tunnelId;
}

std::uint64_t nanosecondsSince(TimePoint start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}
} // namespace

struct LineGateway::Call : DatagramWriter, IpPacketReceiver {
    // The packet path, as direct calls: data messages into the wake-up's batch, the caller's
    // IPv4 packets to the TUN or the echo answers.
    void sendPacket(PacketBuffer& datagram) override { gateway->queueFromCall(*this, datagram); }
    void receiveIp(ByteView packet) override { gateway->onCallerPacket(*this, packet); }
    LineGateway* gateway = nullptr;
    UdpAddress peer;
    std::uint16_t peerTunnelId = 0;
    Ipv4 address = 0; // drawn from the pool when IPCP asks for it; 0 until then
    std::unique_ptr<L2tpTunnel> tunnel;
    std::unique_ptr<DialSession> session;
    std::vector<Bytes> replies; // ICMP echo replies, sent once the session is done with its input
    std::vector<Bytes> udpReplies; // UDP echo replies, likewise
    TunnelRoutes route;            // the caller's address into the TUN interface
    Deadline farewellDeadline;
    Deadline setupDeadline; // while the caller has not authenticated
    bool authenticated = false;
    bool counted = false;
    bool linkConnected = false; // counted in connected_ now
    // The source answered our SCCRP with an SCCCN carrying our tunnel id, so it receives at
    // the address it sends from; until then the bytes both ways are counted.
    bool proven = false;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::uint64_t order = 0; // older tunnels have smaller numbers

    // The earliest of the link's, the farewell's and the set-up limit's.
    Deadline nextDeadline() const;
};

LineGateway::LineGateway(GatewayConfig config)
    : config_(std::move(config)), throttle_(config_.authThrottle),
      pool_(config_.poolFirst, config_.poolSize) {
    config_.tunnel.server = true;
    for (const Ipv4 address : {config_.ownAddress, config_.primaryDns, config_.secondaryDns})
        pool_.withhold(address);
}

LineGateway::~LineGateway() {
    if (loop_.running()) {
        dropAll();
        std::unique_lock lock(mutex_);
        empty_.wait_for(lock, config_.farewellLimit + std::chrono::seconds(1),
                        [this] { return status_.calls == 0; });
    }
    loop_.stop();
}

std::string LineGateway::start() {
    auto local = resolveUdp(config_.address, config_.port);
    if (!local)
        return "the gateway address " + config_.address + " is not an IPv4 address";
    auto socket = UdpSocket::bindTo(*local);
    if (!socket)
        return "cannot bind UDP " + local->text();
    socket_ = std::move(*socket);
    port_ = socket_.localPort();
    udpOut_.setSocket(socket_.fd(), true);
    DatagramReceiver::enableCoalescing(socket_.fd());
    if (std::string error = openTun(); !error.empty())
        return error;
    if (!loop_.start())
        return "cannot start the gateway's thread";
    worker_ = std::make_unique<CheckWorker>(config_.checkThreads, config_.checkQueue);
    loop_.post([this] {
        loop_.watch(socket_.fd(), [this] { onDatagrams(); });
        if (tun_.isOpen())
            loop_.watch(tun_.fd(), [this] { onTunPackets(); });
        loop_.addTimer([this] { return nextDeadline(); }, [this](TimePoint now) { onTimer(now); });
    });
    if (config_.pptp.enabled)
        startPptp();
    return {};
}

void LineGateway::startPptp() {
    PptpListenerHooks hooks;
    hooks.takeAddress = [this] { return pool_.take(); };
    hooks.releaseAddress = [this](Ipv4 address) { pool_.release(address); };
    hooks.linkConfig = [this](Ipv4 address, Ipv4 source) {
        return pptpLinkConfig(address, source);
    };
    hooks.linkOpened = [this](Ipv4 address, DialSession& session) {
        ++counters_.linksOpened;
        note("PPTP caller connected as " + ipv4Text(address));
        if (!tun_.isOpen())
            return;
        if (!routeCaller(address, session, pptpRoutes_[address]).empty()) {
            ++counters_.routeFailures;
            session.hangUp(Clock::now());
        }
    };
    hooks.linkClosed = [this](Ipv4 address) {
        note("PPTP call of " + ipv4Text(address) + " ended");
        byAddress_.erase(address);
        pptpRoutes_.erase(address); // its route goes with it
    };
    if (tun_.isOpen())
        hooks.ipPacket = [this](Ipv4 address, ByteView packet) { forwardToTun(address, packet); };
    hooks.flushIp = [this] {
        if (tun_.isOpen())
            tun_.flush();
    };
    hooks.changed = [this] { publish(); };
    config_.pptp.halfOpenPerSource = config_.halfOpenPerSource; // one cap for both kinds
    auto listener = std::make_unique<PptpListener>(loop_, config_.pptp, config_.ownAddress,
                                                   config_.farewellLimit, std::move(hooks));
    pptpProblem_ = listener->open(config_.address);
    if (!pptpProblem_.empty()) {
        note("PPTP is off: " + pptpProblem_);
        return;
    }
    pptpPort_ = listener->port();
    std::shared_ptr<PptpListener> ready = std::move(listener);
    loop_.post([this, ready] {
        pptp_ = ready;
        pptp_->start();
    });
}

PppLinkConfig LineGateway::callerLinkConfig() const {
    PppLinkConfig ppp = config_.ppp;
    ppp.lcp.requiredAuth = config_.requiredAuth;
    ppp.lcp.acceptedAuth = {};
    ppp.ipcp.ownAddress = config_.ownAddress;
    ppp.ipcp.requestDns = false;
    ppp.ipcp.primaryDns = config_.primaryDns;
    ppp.ipcp.secondaryDns = config_.secondaryDns;
    ppp.lookup = config_.lookup;
    ppp.hostName = config_.hostName;
    return ppp;
}

PppLinkConfig LineGateway::pptpLinkConfig(Ipv4 address, Ipv4 source) {
    PppLinkConfig ppp = callerLinkConfig();
    ppp.ipcp.assignAddress = address;
    // A PPTP caller's source is that of its TCP connection, which the handshake has proven.
    ppp.checkRunner = checkRunner(source);
    return ppp;
}

void LineGateway::setPptpFaults(const PptpFaults& faults) {
    loop_.post([this, faults] {
        if (pptp_)
            pptp_->setFaults(faults);
    });
}

void LineGateway::setEncryptionOffer(MppeOffer offer) {
    loop_.post([this, offer] { config_.ppp.ccp = ccpConfigFor(offer); });
}

GatewayStatus LineGateway::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void LineGateway::dropAll() {
    loop_.post([this] {
        const TimePoint now = Clock::now();
        const auto calls = calls_;
        for (const auto& [id, call] : calls) {
            call->session->hangUp(now);
            afterEvent(call, now);
        }
        if (pptp_)
            pptp_->dropAll(now);
        publish();
    });
}

void LineGateway::setFaults(const GatewayFaults& faults) {
    {
        std::lock_guard lock(mutex_);
        sharedFaults_ = faults;
    }
    loop_.post([this, faults] {
        faults_ = faults;
        // Held-back answers of a gateway that is no longer slow leave now.
        if (faults_.delay.count() <= 0)
            delayed_.sendDue(TimePoint::max(), [this](const UdpAddress& to, const Bytes& datagram) {
                socket_.sendTo(to, datagram);
            });
    });
}

GatewayFaults LineGateway::faults() const {
    std::lock_guard lock(mutex_);
    return sharedFaults_;
}

void LineGateway::sendToCaller(const UdpAddress& to, const Bytes& datagram) {
    if (faults_.delay.count() > 0) {
        delayed_.push(Clock::now() + faults_.delay, to, datagram);
        return;
    }
    udpOut_.flush(); // after the data queued before it
    socket_.sendTo(to, datagram);
}

void LineGateway::queueFromCall(Call& call, PacketBuffer& datagram) {
    // A source still to prove itself is counted, and a slow gateway holds datagrams back: both
    // rare, both the way of every other datagram.
    if (!call.proven || faults_.delay.count() > 0) {
        const ByteView bytes = datagram.view();
        sendFromCall(call, Bytes(bytes.begin(), bytes.end()));
        return;
    }
    udpOut_.queue(datagram, &call.peer.address);
}

void LineGateway::onDatagrams() {
    // A bounded batch, so commands and timers get their turn under load; epoll reports the
    // rest at once. One clock reading: the datagrams of one batch arrived together.
    constexpr int DatagramsPerWakeUp = 64;
    const TimePoint now = Clock::now();
    int taken = 0;
    while (taken < DatagramsPerWakeUp) {
        const std::size_t filled = udpIn_.receive(socket_.fd());
        if (filled == 0)
            break;
        taken += static_cast<int>(filled);
        if (!faults_.silent) {
            udpIn_.forEach([this, now](ByteView datagram, const sockaddr_in& sender) {
                UdpAddress from;
                from.address = sender;
                handleDatagram(from, datagram, now);
            });
        }
        if (filled < DatagramReceiver::DefaultSlots)
            break;
    }
    if (tun_.isOpen())
        tun_.flush();
    udpOut_.flush();
    publish();
}

void LineGateway::handleDatagram(const UdpAddress& from, ByteView datagram, TimePoint now) {
    const auto packet = decodeL2tp(datagram);
    if (!packet)
        return;
    CallPtr call;
    if (packet->header.tunnelId != 0) {
        const auto found = calls_.find(packet->header.tunnelId);
        if (found == calls_.end() || !(found->second->peer == from))
            return;
        call = found->second;
    } else {
        // Only a tunnel's first message may come without our tunnel id.
        if (!packet->header.control)
            return;
        const auto message = decodeAvpMessage(packet->payload);
        if (!message || message->messageType() != l2tp::Sccrq)
            return;
        const auto setup = parseTunnelSetup(*message);
        if (!setup)
            return;
        // A repeated SCCRQ goes to the tunnel it made; a new one needs a free slot.
        if (const auto found = byPeer_.find(peerKey(from, setup->assignedTunnelId));
            found != byPeer_.end()) {
            call = found->second;
        } else if (!admit(from)) {
            ++counters_.refusedHalfOpen;
            return;
        } else {
            call = newCall(from, setup->assignedTunnelId, now);
        }
        if (!call)
            return;
    }
    call->bytesIn += datagram.size();
    call->tunnel->receive(now, datagram);
    call->session->poll(now);
    afterEvent(call, now);
}

bool LineGateway::admit(const UdpAddress& from) {
    if (halfOpenFrom(from) >= config_.halfOpenPerSource)
        return false;
    if (halfOpen_ < config_.halfOpenLimit)
        return true;
    // Full. A source that has not answered our SCCRP may not even exist: its tunnel, the
    // oldest such, makes room. One that did is left alone until its setup limit.
    if (unproven_.empty())
        return false;
    const auto found = calls_.find(unproven_.begin()->second);
    if (found == calls_.end()) {
        unproven_.erase(unproven_.begin());
        return false;
    }
    ++counters_.evictedUnproven;
    remove(found->second, true);
    return true;
}

int LineGateway::halfOpenFrom(const UdpAddress& source) const {
    const auto found = halfOpenBySource_.find(source.address.sin_addr.s_addr);
    return found != halfOpenBySource_.end() ? found->second : 0;
}

void LineGateway::countHalfOpen(const Call& call, int change) {
    // Counted until it is gone, farewell included, so hanging up never frees a slot early.
    const std::uint32_t source = call.peer.address.sin_addr.s_addr;
    if ((halfOpenBySource_[source] += change) <= 0)
        halfOpenBySource_.erase(source);
    halfOpen_ += change;
    counters_.halfOpenPeak = std::max(counters_.halfOpenPeak, halfOpen_);
}

void LineGateway::noteProgress(Call& call) {
    const bool connected = call.session->progress() == DialProgress::Connected;
    if (connected != call.linkConnected) {
        call.linkConnected = connected;
        connected_ += connected ? 1 : -1;
    }
}

Deadline LineGateway::Call::nextDeadline() const {
    return earliest(session->nextDeadline(), earliest(farewellDeadline, setupDeadline));
}

void LineGateway::schedule(const Call& call) {
    timers_.schedule(call.tunnel->localTunnelId(), call.nextDeadline());
}

void LineGateway::sendFromCall(Call& call, const Bytes& datagram) {
    if (!call.proven) {
        if (call.bytesOut + datagram.size() > UnprovenSendFactor * call.bytesIn) {
            // Held back: the control channel sends it again later, by when the source may have
            // proven itself or sent more.
            ++counters_.heldBack;
            return;
        }
        call.bytesOut += datagram.size();
    }
    sendToCaller(call.peer, datagram);
}

CheckRunner LineGateway::checkRunner(std::optional<Ipv4> source) {
    return [this, source](const std::string& userName, bool slow,
                          std::function<AuthVerdict()> check,
                          std::function<void(AuthVerdict)> done) {
        const TimePoint now = Clock::now();
        if (source && throttle_.refuses(*source, userName, now)) {
            ++counters_.authThrottled;
            done({false, dial_error::AuthenticationRefused, now + throttle_.refusalDelay()});
            return;
        }
        // The verdict goes to the link with its answer held back as the throttle says; the link
        // takes it at its next deadline, which this makes due.
        const auto answer = [this, source, userName, done](AuthVerdict verdict) {
            const TimePoint at = Clock::now();
            if (source)
                verdict.answerAt = at + throttle_.record(*source, userName, verdict.granted, at);
            done(verdict);
        };
        if (!slow) {
            answer(check());
            return;
        }
        auto job = [this, check, answer] {
            const AuthVerdict verdict = check();
            loop_.post([answer, verdict] { answer(verdict); });
        };
        if (!worker_ || !worker_->submit(std::move(job))) {
            ++counters_.checksRefused;
            done({false, dial_error::AuthenticationRefused, now});
        }
    };
}

LineGateway::CallPtr LineGateway::newCall(const UdpAddress& from, std::uint16_t peerTunnelId,
                                          TimePoint now) {
    auto call = std::make_shared<Call>();
    call->peer = from;
    call->peerTunnelId = peerTunnelId;
    call->order = ++callsMade_;
    Call* raw = call.get();
    raw->gateway = this;
    const auto sendDatagram = [this, raw](const Bytes& datagram) { sendFromCall(*raw, datagram); };
    // Tunnel ids are random; draw again on the rare clash with a live tunnel.
    for (int attempt = 0; attempt < 8; ++attempt) {
        call->tunnel = std::make_unique<L2tpTunnel>(config_.tunnel, sendDatagram);
        call->tunnel->setPacketSink(raw);
        if (!calls_.contains(call->tunnel->localTunnelId()))
            break;
    }
    if (calls_.contains(call->tunnel->localTunnelId()))
        return nullptr;
    // A server tunnel reaches this state only on an SCCCN that came in order, to our tunnel id.
    call->tunnel->onState = [this, raw](TunnelState state) {
        if (state == TunnelState::WaitCallRequest && !raw->proven) {
            raw->proven = true;
            unproven_.erase(raw->order);
        }
    };

    PppLinkConfig ppp = callerLinkConfig();
    ppp.lcp.requiredAuth = offeredAuth(config_.requiredAuth, faults_);
    // The address is drawn only when the caller, authenticated, asks for one; with none to
    // give (or the fault set), the request is rejected.
    ppp.ipcp.assignAddress = 0;
    if (!faults_.refuseIpcp)
        ppp.ipcp.drawAddress = [this, raw]() -> Ipv4 {
            const auto address = pool_.take();
            if (!address) {
                ++counters_.refusedNoAddress;
                return 0;
            }
            raw->address = *address;
            return *address;
        };
    // Asked at the time of the check, so a refusal set meanwhile reaches calls already running.
    ppp.lookup = [this](std::string_view userName) -> std::optional<StoredCredential> {
        if (faults_.refuseAuth || !config_.lookup)
            return std::nullopt;
        return config_.lookup(userName);
    };
    const std::uint16_t id = call->tunnel->localTunnelId();
    ppp.checkRunner = afterEachAnswer(checkRunner(ntohl(from.address.sin_addr.s_addr)), [this, id] {
        if (const auto found = calls_.find(id); found != calls_.end())
            schedule(*found->second);
    });
    call->session = std::make_unique<DialSession>(*call->tunnel, std::move(ppp));
    call->session->ipReceiver = raw;
    calls_[id] = call;
    byPeer_[peerKey(from, peerTunnelId)] = call;
    countHalfOpen(*call, 1);
    unproven_[call->order] = id;
    call->setupDeadline = now + config_.tunnelSetupLimit;
    call->session->start(now);
    schedule(*call);
    return call;
}

void LineGateway::afterEvent(const CallPtr& call, TimePoint now) {
    const DialProgress reached = call->session->progress();
    if (!call->authenticated &&
        (reached == DialProgress::Authenticated || reached == DialProgress::Connected)) {
        call->authenticated = true;
        call->setupDeadline.reset();
        countHalfOpen(*call, -1);
        unproven_.erase(call->order);
    }
    for (const Bytes& reply : call->replies) {
        if (call->session->sendIp(reply))
            ++counters_.echoReplies;
    }
    call->replies.clear();
    for (const Bytes& reply : call->udpReplies) {
        if (call->session->sendIp(reply))
            ++counters_.udpEchoReplies;
    }
    call->udpReplies.clear();
    noteProgress(*call);
    const DialProgress progress = call->session->progress();
    if (progress == DialProgress::Connected && !call->counted) {
        call->counted = true;
        ++counters_.linksOpened;
        note("L2TP caller " + call->peer.text() + " connected as " + ipv4Text(call->address));
        linkUp(call);
    }
    if (dialIsOver(progress)) {
        if (!call->farewellDeadline)
            call->farewellDeadline = now + config_.farewellLimit;
        if (call->session->finished() || now >= *call->farewellDeadline) {
            remove(call);
            return;
        }
    }
    schedule(*call);
}

void LineGateway::onTimer(TimePoint now) {
    const TimePoint began = Clock::now();
    delayed_.sendDue(
        now, [this](const UdpAddress& to, const Bytes& datagram) { socket_.sendTo(to, datagram); });
    // Taken out first: a call whose new deadline has come already waits for the next wake-up,
    // as it did when every call was looked at once per wake-up.
    due_.clear();
    while (const auto id = timers_.popDue(now))
        due_.push_back(*id);
    for (const std::uint16_t id : due_) {
        const auto found = calls_.find(id);
        if (found == calls_.end())
            continue;
        const CallPtr call = found->second;
        const Deadline next = call->nextDeadline();
        if (next && *next <= now) {
            if (call->setupDeadline && *call->setupDeadline <= now) {
                // Set up too slowly, or not at all: StopCCN, and the farewell limit from now on.
                call->setupDeadline.reset();
                call->session->hangUp(now);
            }
            call->session->tick(now);
        }
        // Due or not (its deadline may have moved later since it was queued), it is queued
        // again for its time now.
        afterEvent(call, now);
    }
    const std::uint64_t took = nanosecondsSince(began);
    ++counters_.timerWakeUps;
    counters_.timerCallsDue += due_.size();
    counters_.timerNanoseconds += took;
    counters_.timerNanosecondsMax = std::max(counters_.timerNanosecondsMax, took);
    publish();
}

Deadline LineGateway::nextDeadline() {
    return earliest(delayed_.nextDeadline(), timers_.next());
}

void LineGateway::remove(const CallPtr& held, bool quietly) {
    // Our own reference: `held` may be the very pointer in calls_, which the erase below
    // destroys while the rest of the call is still to be undone.
    const CallPtr call = held;
    const std::uint16_t id = call->tunnel->localTunnelId();
    if (const auto found = calls_.find(id); found == calls_.end() || found->second != call)
        return; // gone already
    const int error = call->session->error();
    // A source that never proved itself is most likely forged: a line each would flood the log.
    if (!quietly && call->proven)
        note("L2TP call from " + call->peer.text() +
             (error != 0 ? " ended with error " + std::to_string(error) : std::string(" ended")));
    if (const auto found = byAddress_.find(call->address);
        found != byAddress_.end() && found->second == call->session.get())
        byAddress_.erase(found);
    call->route.remove();
    if (!call->authenticated)
        countHalfOpen(*call, -1);
    unproven_.erase(call->order);
    if (call->linkConnected)
        --connected_;
    timers_.cancel(id);
    calls_.erase(id);
    byPeer_.erase(peerKey(call->peer, call->peerTunnelId));
    if (call->address != 0)
        pool_.release(call->address);
}

void LineGateway::note(const std::string& line) const {
    if (config_.log)
        config_.log(line);
}

void LineGateway::publish() {
    // From counts kept as calls come and go: this runs after every batch of work.
    {
        std::lock_guard lock(mutex_);
        status_ = counters_;
        status_.calls = static_cast<int>(calls_.size());
        status_.connected = connected_;
        status_.halfOpen = halfOpen_;
        if (pptp_) {
            status_.calls += pptp_->calls();
            status_.connected += pptp_->connected();
            status_.refusedHalfOpen += pptp_->refusedHalfOpen();
        }
    }
    empty_.notify_all();
}

std::string LineGateway::openTun() {
    if (config_.tunInterface.empty())
        return {};
    if (std::string error = tun_.open(config_.tunInterface, tunOffloadWanted()); !error.empty())
        return "cannot create the TUN interface " + config_.tunInterface + ": " + error;
    // Each caller's route carries the MTU that caller accepts; the interface's own is our MRU.
    const std::uint16_t mtu = config_.ppp.lcp.mru != 0 ? config_.ppp.lcp.mru : lcp::DefaultMru;
    if (std::string error = tun_.configure(config_.ownAddress, 0, mtu); !error.empty()) {
        tun_.close();
        return "cannot set up the TUN interface " + config_.tunInterface + ": " + error;
    }
    return {};
}

void LineGateway::linkUp(const CallPtr& call) {
    if (!tun_.isOpen())
        return;
    if (!routeCaller(call->address, *call->session, call->route).empty()) {
        // A link nothing can reach is no use to its caller: end it rather than leave it dumb.
        ++counters_.routeFailures;
        call->session->hangUp(Clock::now());
    }
}

std::string LineGateway::routeCaller(Ipv4 address, DialSession& session, TunnelRoutes& route) {
    const std::uint16_t mtu = session.link().lcpAgreement().peerMru;
    if (std::string error = route.addThrough(tun_.index(), address, 32, mtu); !error.empty())
        return error;
    byAddress_[address] = &session;
    return {};
}

void LineGateway::onCallerPacket(Call& call, ByteView packet) {
    if (!tun_.isOpen()) {
        if (auto reply = icmpEchoReply(packet, config_.ownAddress))
            call.replies.push_back(std::move(*reply));
        else if (auto udpReply = udpEchoReply(packet, config_.ownAddress))
            call.udpReplies.push_back(std::move(*udpReply));
        return;
    }
    forwardToTun(call.address, packet);
}

void LineGateway::forwardToTun(Ipv4 callerAddress, ByteView packet) {
    // A caller speaks only for the address it was given: nothing it sends may pose as another.
    if (!isIpv4(packet) || readU32(packet.data() + 12) != callerAddress ||
        !byAddress_.contains(callerAddress)) {
        ++counters_.packetsDropped;
        return;
    }
    if (tun_.write(packet))
        ++counters_.packetsToTun;
    else
        ++counters_.packetsDropped;
}

void LineGateway::onTunPackets() {
    for (int i = 0; i < TunPacketsPerWakeUp; ++i) {
        // Read where it is sent from: the headers go in front of it in place.
        PacketBuffer& packet = udpOut_.next();
        const auto size = tun_.read(packet.space());
        if (!size)
            break;
        packet.setSize(*size);
        // The kernel's IPv6 chatter on the interface has nowhere to go: the links carry IPv4.
        if (!isIpv4(packet.view()))
            continue;
        const auto found = byAddress_.find(readU32(packet.view().data() + 16));
        if (found != byAddress_.end() && found->second->sendIp(packet))
            ++counters_.packetsFromTun;
        else
            ++counters_.packetsDropped;
    }
    udpOut_.flush();
    if (pptp_)
        pptp_->flushData();
    publish();
}

} // namespace vantor::tunnel
