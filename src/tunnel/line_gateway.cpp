#include "tunnel/line_gateway.h"

#include "tunnel/icmp_echo.h"
#include "tunnel/l2tp_header.h"
#include "tunnel/l2tp_messages.h"

#include <arpa/inet.h>

namespace vantor::tunnel {

namespace {
bool isOver(DialProgress progress) {
    return progress == DialProgress::Disconnected || progress == DialProgress::Failed;
}
} // namespace

struct LineGateway::Call {
    UdpAddress peer;
    std::uint16_t peerTunnelId = 0;
    Ipv4 address = 0;
    std::unique_ptr<L2tpTunnel> tunnel;
    std::unique_ptr<DialSession> session;
    std::vector<Bytes> replies; // echo replies, sent once the session is done with its input
    Deadline farewellDeadline;
    bool counted = false;
};

LineGateway::LineGateway(GatewayConfig config) : config_(std::move(config)) {
    config_.tunnel.server = true;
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
    if (!loop_.start())
        return "cannot start the gateway's thread";
    loop_.post([this] {
        loop_.watch(socket_.fd(), [this] { onDatagrams(); });
        loop_.addTimer([this] { return nextDeadline(); }, [this](TimePoint now) { onTimer(now); });
    });
    if (config_.pptp.enabled)
        startPptp();
    return {};
}

void LineGateway::startPptp() {
    PptpListenerHooks hooks;
    hooks.takeAddress = [this] { return takeAddress(); };
    hooks.releaseAddress = [this](Ipv4 address) { addressesInUse_.erase(address); };
    hooks.linkConfig = [this](Ipv4 address) { return pptpLinkConfig(address); };
    hooks.linkOpened = [this] { ++counters_.linksOpened; };
    hooks.changed = [this] { publish(); };
    auto listener = std::make_unique<PptpListener>(loop_, config_.pptp, config_.ownAddress,
                                                   config_.farewellLimit, std::move(hooks));
    pptpProblem_ = listener->open(config_.address);
    if (!pptpProblem_.empty()) {
        if (config_.log)
            config_.log("PPTP is off: " + pptpProblem_);
        return;
    }
    pptpPort_ = listener->port();
    std::shared_ptr<PptpListener> ready = std::move(listener);
    loop_.post([this, ready] {
        pptp_ = ready;
        pptp_->start();
    });
}

PppLinkConfig LineGateway::pptpLinkConfig(Ipv4 address) const {
    // The same link as an L2TP caller gets.
    PppLinkConfig ppp = config_.ppp;
    ppp.lcp.requiredAuth = config_.requiredAuth;
    ppp.lcp.acceptedAuth = {};
    ppp.ipcp.ownAddress = config_.ownAddress;
    ppp.ipcp.assignAddress = address;
    ppp.ipcp.requestDns = false;
    ppp.ipcp.primaryDns = config_.primaryDns;
    ppp.ipcp.secondaryDns = config_.secondaryDns;
    ppp.lookup = config_.lookup;
    ppp.hostName = config_.hostName;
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

void LineGateway::onDatagrams() {
    // A bounded batch, so commands and timers get their turn under load; epoll reports the
    // rest at once.
    constexpr int DatagramsPerWakeUp = 64;
    UdpAddress from;
    for (int i = 0; i < DatagramsPerWakeUp; ++i) {
        const auto datagram = socket_.receive(&from);
        if (!datagram)
            break;
        handleDatagram(from, *datagram, Clock::now());
    }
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
        const auto found = byPeer_.find({from, setup->assignedTunnelId});
        call = found != byPeer_.end() ? found->second : newCall(from, setup->assignedTunnelId);
        if (!call)
            return;
    }
    call->tunnel->receive(now, datagram);
    call->session->poll(now);
    afterEvent(call, now);
}

LineGateway::CallPtr LineGateway::newCall(const UdpAddress& from, std::uint16_t peerTunnelId) {
    const auto address = takeAddress();
    if (!address) {
        ++counters_.refusedNoAddress;
        return nullptr;
    }
    auto call = std::make_shared<Call>();
    call->peer = from;
    call->peerTunnelId = peerTunnelId;
    call->address = *address;
    Call* raw = call.get();
    const auto sendDatagram = [this, raw](const Bytes& datagram) {
        socket_.sendTo(raw->peer, datagram);
    };
    // Tunnel ids are random; draw again on the rare clash with a live tunnel.
    for (int attempt = 0; attempt < 8; ++attempt) {
        call->tunnel = std::make_unique<L2tpTunnel>(config_.tunnel, sendDatagram);
        if (!calls_.contains(call->tunnel->localTunnelId()))
            break;
    }
    if (calls_.contains(call->tunnel->localTunnelId())) {
        addressesInUse_.erase(*address);
        return nullptr;
    }

    PppLinkConfig ppp = config_.ppp;
    ppp.lcp.requiredAuth = config_.requiredAuth;
    ppp.lcp.acceptedAuth = {};
    ppp.ipcp.ownAddress = config_.ownAddress;
    ppp.ipcp.assignAddress = *address;
    ppp.ipcp.requestDns = false;
    ppp.ipcp.primaryDns = config_.primaryDns;
    ppp.ipcp.secondaryDns = config_.secondaryDns;
    ppp.lookup = config_.lookup;
    ppp.hostName = config_.hostName;
    call->session = std::make_unique<DialSession>(*call->tunnel, std::move(ppp));
    call->session->onIpPacket = [this, raw](ByteView packet) {
        if (auto reply = icmpEchoReply(packet, config_.ownAddress))
            raw->replies.push_back(std::move(*reply));
    };
    calls_[call->tunnel->localTunnelId()] = call;
    byPeer_[{from, peerTunnelId}] = call;
    call->session->start(Clock::now());
    return call;
}

void LineGateway::afterEvent(const CallPtr& call, TimePoint now) {
    for (const Bytes& reply : call->replies) {
        if (call->session->sendIp(reply))
            ++counters_.echoReplies;
    }
    call->replies.clear();
    const DialProgress progress = call->session->progress();
    if (progress == DialProgress::Connected && !call->counted) {
        call->counted = true;
        ++counters_.linksOpened;
    }
    if (!isOver(progress))
        return;
    if (!call->farewellDeadline)
        call->farewellDeadline = now + config_.farewellLimit;
    if (call->session->finished() || now >= *call->farewellDeadline)
        remove(call);
}

void LineGateway::onTimer(TimePoint now) {
    const auto calls = calls_;
    for (const auto& [id, call] : calls) {
        const Deadline next = earliest(call->session->nextDeadline(), call->farewellDeadline);
        if (!next || *next > now)
            continue;
        call->session->tick(now);
        afterEvent(call, now);
    }
    publish();
}

Deadline LineGateway::nextDeadline() const {
    Deadline next;
    for (const auto& [id, call] : calls_)
        next = earliest(next, earliest(call->session->nextDeadline(), call->farewellDeadline));
    return next;
}

void LineGateway::remove(const CallPtr& call) {
    calls_.erase(call->tunnel->localTunnelId());
    byPeer_.erase({call->peer, call->peerTunnelId});
    addressesInUse_.erase(call->address);
}

std::optional<Ipv4> LineGateway::takeAddress() {
    for (int i = 0; i < config_.poolSize; ++i) {
        const Ipv4 candidate = config_.poolFirst + static_cast<Ipv4>(i);
        if (addressesInUse_.insert(candidate).second)
            return candidate;
    }
    return std::nullopt;
}

void LineGateway::publish() {
    int connected = 0;
    for (const auto& [id, call] : calls_)
        connected += call->session->progress() == DialProgress::Connected ? 1 : 0;
    {
        std::lock_guard lock(mutex_);
        status_ = counters_;
        status_.calls = static_cast<int>(calls_.size());
        status_.connected = connected;
        if (pptp_) {
            status_.calls += pptp_->calls();
            status_.connected += pptp_->connected();
        }
    }
    empty_.notify_all();
}

} // namespace vantor::tunnel
