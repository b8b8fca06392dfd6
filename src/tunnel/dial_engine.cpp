#include "tunnel/dial_engine.h"

#include "tunnel/base/dial_error.h"
#include "tunnel/in_process_privileges.h"
#include "tunnel/io/datagram_batch.h"
#include "tunnel/io/path_mtu.h"
#include "tunnel/io/path_watch.h"
#include "tunnel/ppp/link_mtu.h"
#include "tunnel/ppp/mss_clamp.h"

#include <algorithm>
#include <arpa/inet.h>

namespace vantor::tunnel {

namespace {
// Bounds on the work of one wake-up, so that under load neither side of the link nor a
// hang-up waiting in the command queue is starved; epoll reports what is left at once.
constexpr int TunPacketsPerWakeUp = 64;
constexpr int DatagramsPerWakeUp = 64;
} // namespace

struct DialEngine::Dial : DatagramWriter, IpPacketReceiver {
    // The packet path: L2TP data messages go to the batch of the wake-up, IPv4 packets from the
    // link to the TUN (TCP's MSS clamped on the way).
    void sendPacket(PacketBuffer& packet) override { datagramsOut->queue(packet, nullptr); }
    void receiveIp(ByteView packet) override {
        if (mssLimit != 0 && mssAbove(packet, mssLimit)) {
            clamped.assign(packet.begin(), packet.end());
            clampMss(clamped, mssLimit);
            tun.write(clamped);
            return;
        }
        tun.write(packet);
    }

    DialRequest request;
    Notification notify;
    UdpSocket socket;
    TunDevice tun;
    bool routesAdded = false;
    bool dnsSet = false;
    Ipv4 serverAddress = 0;
    std::uint16_t pathMtu = FallbackPathMtu; // toward the server, learnt when the carrier starts
    std::uint16_t mssLimit = 0;              // what TCP may offer through the link; 0: no link yet
    std::unique_ptr<L2tpTunnel> tunnel;
    std::unique_ptr<PptpCallerLink> pptp; // instead of the tunnel in PPTP mode
    bool greBound = false;                // the GRE socket may send with the server's call id
    std::unique_ptr<DialSession> session;
    EngineLoop::TimerId timer = 0;
    Deadline farewellDeadline;
    int overridingError = 0; // set when our side broke the link (the TUN could not be set up)
    bool hangUpSoon = false;
    bool resolving = false; // the server's name is being looked up
    // Where data packets are framed and sent from: the L2TP socket's batch, or the PPTP link's.
    DatagramBatch* datagramsOut = nullptr;
    std::unique_ptr<DatagramBatch> udpOut;
    std::unique_ptr<DatagramReceiver> udpIn;
    Bytes clamped; // a received SYN whose MSS is lowered: reused, rarely needed
    // Hangs up when the privileges' maker (the broker) goes away; invalid when it cannot.
    UniqueFd lifeline;
    PathWatch pathWatch;       // once connected
    bool checkPending = false; // a check of the peer is under way: its outcome is published
    // What a departing link still counts: the engine's counters belong to the next dial.
    LinkCounters leftover;
};

DialEngine::DialEngine(std::shared_ptr<NetworkPrivileges> privileges)
    : privileges_(privileges ? std::move(privileges) : std::make_shared<InProcessPrivileges>()) {}

DialEngine::~DialEngine() {
    Duration limit;
    {
        std::lock_guard lock(mutex_);
        limit = farewellLimit_;
    }
    hangUp();
    waitUntilIdle(limit + std::chrono::seconds(1));
    loop_.stop();
}

bool DialEngine::dial(DialRequest request, Notification notify) {
    {
        std::lock_guard lock(mutex_);
        if (status_.active)
            return false;
        if (!loop_.running() && !loop_.start())
            return false;
        status_ = DialStatus{};
        status_.active = true;
        counters_.reset();
        farewellLimit_ = request.farewellLimit;
    }
    auto dial = std::make_shared<Dial>();
    dial->request = std::move(request);
    dial->request.tunnel.server = false;
    dial->notify = std::move(notify);
    loop_.post([this, dial] { startDial(dial); });
    return true;
}

void DialEngine::hangUp() {
    if (!loop_.running())
        return;
    loop_.post([this] {
        if (dial_ && dial_->resolving) {
            // Nothing went on the wire yet: the dial simply ends, the lookup's answer is dropped.
            report(DialProgress::Disconnected, 0);
            release();
            return;
        }
        if (!dial_ || !dial_->session)
            return;
        const TimePoint now = Clock::now();
        // The farewells get their limit from the hang-up on, whatever the link's state: a server
        // that never answered the tunnel setup would otherwise hold the hang-up for the whole
        // retransmission schedule, and the next dial would be refused meanwhile.
        if (!dial_->farewellDeadline)
            dial_->farewellDeadline = now + dial_->request.farewellLimit;
        dial_->session->hangUp(now);
        afterEvent(now);
    });
}

void DialEngine::checkLink() {
    if (!loop_.running())
        return;
    loop_.post([this] {
        if (dial_ && dial_->session)
            checkPeer(*dial_, Clock::now());
    });
}

void DialEngine::setDnsServers(std::vector<Ipv4> servers) {
    {
        std::lock_guard lock(mutex_);
        dnsServers_ = std::move(servers);
    }
    if (!loop_.running())
        return;
    loop_.post([this] {
        if (!dial_ || !dial_->session || !dial_->tun.isOpen() || !dial_->request.defaultRoute ||
            dial_->session->progress() != DialProgress::Connected || dial_->overridingError != 0)
            return;
        LinkProjection projection;
        {
            std::lock_guard lock(mutex_);
            projection = status_.projection;
        }
        applyDns(*dial_, projection);
        std::lock_guard lock(mutex_);
        status_.projection.tunnelDns = projection.tunnelDns;
        status_.projection.dnsProblem = projection.dnsProblem;
    });
}

DialStatus DialEngine::status() const {
    std::lock_guard lock(mutex_);
    DialStatus status = status_;
    status.statistics = counters_.snapshot();
    status.farewells = farewells_;
    return status;
}

bool DialEngine::waitUntilIdle(Duration limit) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(
        lock, limit, [this] { return !status_.active && farewells_ == 0 && tunsClosing_ == 0; });
}

bool DialEngine::waitUntilFree(Duration limit) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return !status_.active && tunsClosing_ == 0; });
}

bool DialEngine::waitUntilDialable(Duration limit) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return !status_.active; });
}

void DialEngine::startDial(std::shared_ptr<Dial> dial) {
    dial_ = dial;
    report(DialProgress::Connecting, 0);
    if (const int problem = privileges_->unavailable(); problem != 0) {
        report(DialProgress::Failed, problem);
        release();
        return;
    }
    dial->lifeline = privileges_->lifeline();
    if (dial->lifeline.valid() &&
        !loop_.whenHungUp(dial->lifeline.get(), [this] { privilegesLost(); })) {
        report(DialProgress::Failed, dial_error::NoTunDevice);
        release();
        return;
    }
    OpenedTun tun;
    if (const std::string error = privileges_->openTun(dial->request.interfaceName, tun);
        !error.empty()) {
        report(DialProgress::Failed, refused(error));
        release();
        return;
    }
    dial->tun.adopt(std::move(tun.fd), std::move(tun.name), tun.index);
    dial->resolving = true;
    resolver_.resolve(dial->request.server, dial->request.port,
                      [this, dial](std::optional<UdpAddress> server) {
                          if (dial_ == dial)
                              startTunnel(server);
                      });
}

void DialEngine::startTunnel(const std::optional<UdpAddress>& server) {
    const auto dial = dial_;
    dial->resolving = false;
    if (server && dial->request.mode == DialMode::Pptp) {
        startPptp(*server);
        return;
    }
    // Before the first datagram: the control exchange and the password's proof must not go to
    // a TUN of someone else's that holds the server's address.
    if (server)
        if (const std::string error =
                privileges_->claimServer(ntohl(server->address.sin_addr.s_addr));
            !error.empty()) {
            report(DialProgress::Failed, refused(error));
            release();
            return;
        }
    auto socket = server ? UdpSocket::connectTo(*server) : std::nullopt;
    if (!socket) {
        // No address, or no route to the one it has: either way the server cannot be reached.
        report(DialProgress::Failed, dial_error::ServerNotResolved);
        release();
        return;
    }
    dial->socket = std::move(*socket);
    dial->serverAddress = ntohl(server->address.sin_addr.s_addr);
    dial->pathMtu = pathMtuToward(dial->socket.fd(), dial->serverAddress);
    Dial* raw = dial.get();
    dial->udpOut = std::make_unique<DatagramBatch>();
    dial->udpOut->setSocket(dial->socket.fd(), true);
    dial->datagramsOut = dial->udpOut.get();
    dial->udpIn = std::make_unique<DatagramReceiver>();
    DatagramReceiver::enableCoalescing(dial->socket.fd());
    dial->tunnel = std::make_unique<L2tpTunnel>(dial->request.tunnel, [raw](const Bytes& datagram) {
        // After the data queued before it.
        raw->udpOut->flush();
        raw->socket.send(datagram);
    });
    dial->tunnel->setPacketSink(raw);
    // Bound to this dial, not to the engine's current one: a departing dial still hears the
    // acknowledgement of its StopCCN.
    std::weak_ptr<Dial> weak = dial;
    if (!watchOrFail(dial->socket.fd(), [this, weak] {
            if (const auto owner = weak.lock())
                onDatagrams(owner);
        }))
        return;
    runSession(*dial, *dial->tunnel);
}

void DialEngine::startPptp(const UdpAddress& server) {
    const auto dial = dial_;
    UdpAddress control = server;
    control.address.sin_port = htons(dial->request.pptpPort);
    dial->serverAddress = ntohl(server.address.sin_addr.s_addr);
    PptpCallConfig config = dial->request.pptp;
    config.control.server = false;
    // Our call id is chosen now: the GRE socket is opened for it before the call is placed. A
    // random one that another user's call to the same server holds is refused; a few more are
    // tried.
    const bool chosen = config.control.callId != 0;
    UniqueFd gre;
    std::string greError;
    for (int attempt = 0; attempt < (chosen ? 1 : 3); ++attempt) {
        if (!chosen)
            config.control.callId = std::max<std::uint16_t>(randomU16(config.control.random), 1);
        greError = privileges_->openGre(dial->serverAddress, config.control.callId, gre);
        if (greError.empty())
            break;
    }
    dial->pptp = std::make_unique<PptpCallerLink>(loop_, std::move(config), control);
    dial->datagramsOut = &dial->pptp->datagramsOut();
    int failure = 0;
    if (!greError.empty())
        failure = refused(greError);
    else {
        dial->pathMtu = pathMtuToward(gre.get(), dial->serverAddress);
        // The TUN opened, so privileges are not the usual cause; the dial cannot go on either way.
        if (!dial->pptp->open(std::move(gre)).empty())
            failure = dial_error::NoTunDevice;
    }
    if (failure != 0) {
        report(DialProgress::Failed, failure);
        release();
        return;
    }
    std::weak_ptr<Dial> weak = dial;
    dial->pptp->afterInput = [this, weak](TimePoint now) {
        const auto owner = weak.lock();
        if (!owner || !owner->session)
            return;
        // Before the session's first GRE: the socket sends only once bound to the server's id.
        const PptpControlConnection& pptpControl = owner->pptp->call().control();
        if (!owner->greBound && pptpControl.peerCallId() != 0) {
            owner->greBound = true;
            if (const std::string error = privileges_->bindGre(
                    owner->serverAddress, pptpControl.localCallId(), pptpControl.peerCallId());
                !error.empty()) {
                refused(error);
                owner->session->hangUp(now);
            }
        }
        // The end of a batch of received packets: what waits to be merged goes to the kernel.
        if (owner->tun.isOpen())
            owner->tun.flush();
        owner->session->poll(now);
        afterEvent(owner, now);
    };
    runSession(*dial, dial->pptp->call());
}

void DialEngine::runSession(Dial& dial, Carrier& carrier) {
    Dial* raw = &dial;
    dial.session = std::make_unique<DialSession>(carrier, dial.request.ppp);
    dial.session->onProgress = [this](DialProgress progress) { progressed(progress); };
    // The counts are stored before the packet reaches the TUN: whoever sees the packet (a
    // ping's reply) and then asks for the statistics finds it counted.
    dial.session->countInto(counters_);
    dial.session->ipReceiver = raw;
    if (!watchOrFail(dial.tun.fd(), [this] { onTunPackets(); }))
        return;
    std::weak_ptr<Dial> weak = dial_; // the session is always the current dial's
    dial.timer = loop_.addTimer(
        [raw] { return earliest(raw->session->nextDeadline(), raw->farewellDeadline); },
        [this, weak](TimePoint now) {
            if (const auto owner = weak.lock())
                onTimer(owner, now);
        });
    const TimePoint now = Clock::now();
    dial.session->start(now);
    afterEvent(now);
}

void DialEngine::onDatagrams(const std::shared_ptr<Dial>& dial) {
    if (!dial->session)
        return;
    // One clock reading for the wake-up: the datagrams of one batch arrived together.
    const TimePoint now = Clock::now();
    int taken = 0;
    while (taken < DatagramsPerWakeUp) {
        const std::size_t filled = dial->udpIn->receive(dial->socket.fd());
        if (filled == 0)
            break;
        dial->udpIn->forEach([&](ByteView datagram, const sockaddr_in&) {
            if (!dial->tunnel || !dial->session)
                return;
            dial->tunnel->receive(now, datagram);
            dial->session->poll(now);
        });
        taken += static_cast<int>(filled);
        if (filled < DatagramReceiver::DefaultSlots || !dial->session)
            break;
    }
    if (dial->tun.isOpen())
        dial->tun.flush();
    dial->datagramsOut->flush();
    afterEvent(dial, now);
}

void DialEngine::onTunPackets() {
    const auto dial = dial_;
    if (!dial)
        return;
    if (!dial->datagramsOut || !dial->session)
        return;
    DatagramBatch& out = *dial->datagramsOut;
    for (int i = 0; i < TunPacketsPerWakeUp; ++i) {
        // Read where it is sent from: the headers go in front of it in place.
        PacketBuffer& packet = out.next();
        const auto size = dial->tun.read(packet.space());
        if (!size)
            break;
        packet.setSize(*size);
        // The interface also carries the kernel's IPv6 chatter; the link speaks IPv4 only.
        if (packet.empty() || (packet.data()[0] >> 4) != 4)
            continue;
        if (dial->mssLimit != 0)
            clampMss(packet.span(), dial->mssLimit);
        dial->session->sendIp(packet);
    }
    out.flush();
}

void DialEngine::onTimer(const std::shared_ptr<Dial>& dial, TimePoint now) {
    if (!dial->session)
        return;
    dial->session->tick(now);
    afterEvent(dial, now);
}

void DialEngine::afterEvent(TimePoint now) {
    if (dial_)
        afterEvent(dial_, now);
}

void DialEngine::afterEvent(const std::shared_ptr<Dial>& dial, TimePoint now) {
    if (!dial->session)
        return;
    if (dial->hangUpSoon) {
        dial->hangUpSoon = false;
        dial->session->hangUp(now);
    }
    if (dial->checkPending)
        publishChecks(*dial);
    const bool over = dialIsOver(dial->session->progress());
    if (over && !dial->farewellDeadline)
        dial->farewellDeadline = now + dial->request.farewellLimit;
    if (!dial->farewellDeadline)
        return;
    if ((over && dial->session->finished()) || now >= *dial->farewellDeadline) {
        release(dial); // tells a link that is not over yet as disconnected
        return;
    }
    if (over && dial == dial_)
        depart(dial);
}

void DialEngine::stopWatchingLinkHealth(Dial& dial) {
    if (dial.lifeline.valid()) {
        loop_.unwatch(dial.lifeline.get());
        dial.lifeline.reset();
    }
    if (dial.pathWatch.isOpen()) {
        loop_.unwatch(dial.pathWatch.fd());
        dial.pathWatch.close();
    }
}

void DialEngine::depart(const std::shared_ptr<Dial>& dial) {
    // The link's last packets are sent and its interface is closed; what is left is only the
    // wait for the server's acknowledgement, bounded by the farewell limit.
    removeRoutes(*dial);
    closeTun(*dial);
    stopWatchingLinkHealth(*dial);
    dial->checkPending = false;
    dial->session->ipReceiver = nullptr;
    dial->session->countInto(dial->leftover);
    dial->notify = nullptr;
    departing_.push_back(dial);
    dial_.reset();
    {
        std::lock_guard lock(mutex_);
        status_.active = false;
        farewells_ = static_cast<int>(departing_.size());
    }
    idle_.notify_all();
}

void DialEngine::progressed(DialProgress progress) {
    const auto dial = dial_;
    if (!dial)
        return;
    if (progress == DialProgress::Connected) {
        linkConnected();
        if (dial->overridingError != 0)
            return;
    }
    if (dialIsOver(progress)) {
        removeRoutes(*dial);
        closeTun(*dial); // the interface and the routes through it go with the link
        if (dial->overridingError != 0) {
            reportEnd(dial->overridingError);
            return;
        }
    }
    report(progress, progress == DialProgress::Failed ? dial->session->error() : 0);
}

void DialEngine::linkConnected() {
    Dial& dial = *dial_;
    // Up after the broker went away: it is being hung up already, and nothing may be asked of
    // the broker that took its place for an interface it never made.
    if (dial.overridingError != 0)
        return;
    const IpcpAgreement& ipcp = dial.session->link().ipcpAgreement();
    LinkProjection projection;
    projection.localAddress = ipcp.ownAddress;
    projection.peerAddress = ipcp.peerAddress;
    projection.primaryDns = ipcp.primaryDns;
    projection.secondaryDns = ipcp.secondaryDns;
    projection.interfaceName = dial.tun.name();
    const bool encrypted = dial.session->link().encrypted();
    projection.encryption =
        encrypted ? encryptionName(dial.session->link().ccpAgreement()) : "none";
    // The interface takes only packets that reach the server whole once wrapped: a fragmented
    // datagram is lost on any path that drops fragments, and TCP then stalls on its full-size
    // segments. TCP through the link is told the same bound, in both directions, by its MSS.
    const CarrierFraming framing = dial.request.mode == DialMode::Pptp ? CarrierFraming::PptpGre
                                   : dial.request.tunnel.dataWithLength
                                       ? CarrierFraming::L2tpWithLength
                                       : CarrierFraming::L2tpWithoutLength;
    projection.mtu = tunnelMtu(dial.session->link().lcpAgreement().peerMru, dial.pathMtu,
                               carrierOverhead(framing, encrypted), encrypted);
    dial.mssLimit = mssFor(projection.mtu);
    std::string error = privileges_->configureTun(dial.tun.index(), projection.localAddress,
                                                  projection.peerAddress, projection.mtu);
    if (error.empty() && dial.request.defaultRoute) {
        dial.routesAdded = true; // whatever part of them went in comes out again
        error = privileges_->addTunnelRoutes(dial.tun.index(), dial.serverAddress);
    }
    if (!error.empty()) {
        // Hung up from afterEvent: the session is in the middle of reporting progress.
        dial.overridingError = refused(error);
        dial.hangUpSoon = true;
        return;
    }
    // After the routes, so that the queries to the servers go through the tunnel too.
    if (dial.request.defaultRoute)
        applyDns(dial, projection);
    {
        std::lock_guard lock(mutex_);
        status_.projection = projection;
    }
    watchPath(dial);
}

void DialEngine::watchPath(Dial& dial) {
    // Opened after the routes went in: their own news is not taken for a change.
    if (const std::string error = dial.pathWatch.open(dial.serverAddress, dial.tun.index());
        !error.empty())
        return; // the keepalive still notices a dead link, only later
    if (!loop_.watch(dial.pathWatch.fd(), [this] { onPathNews(); }))
        dial.pathWatch.close();
}

void DialEngine::onPathNews() {
    const auto dial = dial_;
    if (!dial || !dial->pathWatch.isOpen())
        return;
    if (dial->pathWatch.readChanges() && dial->session)
        checkPeer(*dial, Clock::now());
}

void DialEngine::checkPeer(Dial& dial, TimePoint now) {
    dial.session->checkPeer(now);
    dial.checkPending = true;
    afterEvent(now);
}

void DialEngine::publishChecks(Dial& dial) {
    const PppLink& link = dial.session->link();
    const int checks = link.peerChecks();
    const int answered = link.peerChecksAnswered();
    // Settled once every check has its answer; a link that ends settles it the other way.
    dial.checkPending = answered < checks && !dialIsOver(dial.session->progress());
    std::lock_guard lock(mutex_);
    status_.peerChecks = checks;
    status_.peerChecksAnswered = answered;
}

void DialEngine::privilegesLost() {
    const auto dial = dial_;
    if (!dial)
        return;
    // Whatever routes the broker made are its successor's to undo: asking for them would only
    // open a new connection to say so.
    dial->routesAdded = false;
    dial->overridingError = dial_error::NetworkServiceNotRunning;
    if (!dial->session) {
        // Still looking up the server: nothing is on the wire yet.
        reportEnd(dial->overridingError);
        release();
        return;
    }
    const TimePoint now = Clock::now();
    if (!dial->farewellDeadline)
        dial->farewellDeadline = now + dial->request.farewellLimit;
    // The server is told goodbye (it keeps no half-dead call); the link ends with the farewells.
    dial->session->hangUp(now);
    afterEvent(now);
}

void DialEngine::applyDns(Dial& dial, LinkProjection& projection) {
    std::vector<Ipv4> servers;
    {
        std::lock_guard lock(mutex_);
        servers = dnsServers_;
    }
    if (servers.empty())
        for (const Ipv4 server : {projection.primaryDns, projection.secondaryDns})
            if (server != 0)
                servers.push_back(server);
    projection.tunnelDns.clear();
    if (servers.empty()) {
        // Whatever an earlier choice set goes; the link resolves as the system does.
        if (dial.dnsSet)
            privileges_->revertTunnelDns(dial.tun.index());
        dial.dnsSet = false;
        projection.dnsProblem = "the line gave no DNS servers";
        return;
    }
    dial.dnsSet = true; // whatever part of it was made is undone with the link
    projection.dnsProblem = privileges_->setTunnelDns(dial.tun.index(), servers);
    if (projection.dnsProblem.empty())
        projection.tunnelDns = std::move(servers);
}

bool DialEngine::watchOrFail(int fd, std::function<void()> onReadable) {
    if (loop_.watch(fd, std::move(onReadable)))
        return true;
    report(DialProgress::Failed, dial_error::NoTunDevice);
    release();
    return false;
}

void DialEngine::removeRoutes(Dial& dial) {
    if (dial.dnsSet) {
        dial.dnsSet = false;
        privileges_->revertTunnelDns(dial.tun.index());
    }
    if (!dial.routesAdded)
        return;
    dial.routesAdded = false;
    privileges_->removeTunnelRoutes(dial.tun.index());
}

void DialEngine::closeTun(Dial& dial) {
    if (!dial.tun.isOpen())
        return;
    loop_.unwatch(dial.tun.fd());
    {
        std::lock_guard lock(mutex_);
        ++tunsClosing_;
    }
    // Counted before the dial lets go of the engine: whoever waits for the engine to be free
    // finds the interface still going, never already forgotten.
    tunCloser_.close(dial.tun.release());
}

void DialEngine::tunClosed() {
    {
        std::lock_guard lock(mutex_);
        --tunsClosing_;
    }
    idle_.notify_all();
}

void DialEngine::release() {
    if (const auto dial = dial_)
        release(dial);
}

void DialEngine::release(const std::shared_ptr<Dial>& dial) {
    if (dial->socket.isOpen())
        loop_.unwatch(dial->socket.fd());
    stopWatchingLinkHealth(*dial);
    if (dial->timer != 0)
        loop_.removeTimer(dial->timer);
    if (dial == dial_ && dial->session && !dialIsOver(dial->session->progress())) {
        if (dial->overridingError != 0)
            reportEnd(dial->overridingError);
        else
            report(DialProgress::Disconnected, 0);
    }
    removeRoutes(*dial);
    closeTun(*dial);
    dial->session.reset();
    dial->tunnel.reset();
    dial->pptp.reset();
    const bool current = dial == dial_;
    if (current)
        dial_.reset();
    else
        std::erase(departing_, dial);
    {
        std::lock_guard lock(mutex_);
        if (current)
            status_.active = false;
        farewells_ = static_cast<int>(departing_.size());
    }
    idle_.notify_all();
}

void DialEngine::reportEnd(int error) {
    bool wasConnected = false;
    {
        std::lock_guard lock(mutex_);
        wasConnected = status_.progress == DialProgress::Connected;
    }
    report(wasConnected ? DialProgress::Disconnected : DialProgress::Failed, error);
}

int DialEngine::refused(const std::string& reason) {
    std::lock_guard lock(mutex_);
    status_.refusal = reason;
    return privileges_->refusalError();
}

void DialEngine::report(DialProgress progress, int error) {
    {
        std::lock_guard lock(mutex_);
        if (status_.progress == progress)
            return;
        status_.progress = progress;
        status_.error = error;
    }
    if (dial_ && dial_->notify)
        dial_->notify(progress, error);
}

} // namespace vantor::tunnel
