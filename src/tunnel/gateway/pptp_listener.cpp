#include "tunnel/gateway/pptp_listener.h"

#include "tunnel/gateway/check_answer_hook.h"
#include "tunnel/io/icmp_echo.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace vantor::tunnel {

namespace {
constexpr int PacketsPerWakeUp = 64;
// A control connection carries a few messages of at most 220 bytes each way. The kernel's own
// buffer for what the peer has not read yet is kept as small as the unread cap, so a peer that
// never reads reaches the cap after little work, not after megabytes of it.
constexpr int ControlSendBuffer = 16 * 1024;

// A call as its GRE packets name it: the peer's address and the call id we gave it.
std::uint64_t greKey(Ipv4 peer, std::uint16_t callId) {
    return (std::uint64_t(peer) << 16) | callId;
}
} // namespace

struct PptpListener::Connection : DatagramWriter, IpPacketReceiver {
    // A frame of the packet path, framed in place: into the listener's batch of the wake-up.
    void sendPacket(PacketBuffer& packet) override {
        if (!listener->config_.faults.dropGre)
            listener->greOut_.queue(packet, &peerSocketAddress);
    }
    // The caller's IPv4 packets: to the gateway's hook, or answered here when it has none.
    void receiveIp(ByteView packet) override {
        if (listener->hooks_.ipPacket)
            listener->hooks_.ipPacket(address, packet);
        else if (auto reply = icmpEchoReply(packet, listener->ownAddress_))
            replies.push_back(std::move(*reply));
    }
    PptpListener* listener = nullptr;
    sockaddr_in peerSocketAddress{};
    int id = 0;
    TcpStream stream;
    Ipv4 peer = 0;
    Ipv4 address = 0;
    std::unique_ptr<PptpCall> call;
    std::unique_ptr<DialSession> session;
    std::vector<Bytes> replies; // echo replies, sent once the session is done with its input
    // Control messages said while handling one event, written together once it is handled:
    // a read full of requests costs one write, not one per reply.
    Bytes controlOutput;
    Deadline farewellDeadline;
    bool counted = false;
    bool linkConnected = false;  // counted in connected_ now
    std::uint16_t greCallId = 0; // indexed in byGre_ under this id once the call has one

    Deadline nextDeadline() const { return earliest(session->nextDeadline(), farewellDeadline); }
};

PptpListener::PptpListener(EngineLoop& loop, PptpServiceConfig config, Ipv4 ownAddress,
                           Duration farewellLimit, PptpListenerHooks hooks)
    : loop_(loop), config_(std::move(config)), ownAddress_(ownAddress),
      farewellLimit_(farewellLimit), hooks_(std::move(hooks)) {
    config_.call.control.server = true;
}

PptpListener::~PptpListener() {
    for (const auto& [id, connection] : connections_) {
        if (connection->stream.isOpen())
            loop_.unwatch(connection->stream.fd());
    }
    if (listener_.isOpen())
        loop_.unwatch(listener_.fd());
    if (gre_.isOpen())
        loop_.unwatch(gre_.fd());
    if (timer_ != 0)
        loop_.removeTimer(timer_);
}

std::string PptpListener::open(const std::string& address) {
    const auto local = resolveUdp(address, config_.port);
    if (!local)
        return "the address " + address + " is not an IPv4 address";
    local_ = *local;
    std::string error;
    auto gre = GreSocket::open(ntohl(local_.address.sin_addr.s_addr), error);
    if (!gre)
        return error;
    gre_ = std::move(*gre);
    greOut_.setSocket(gre_.fd(), false);
    auto listener = TcpListener::listenOn(local_);
    if (!listener)
        return "cannot listen on TCP " + local_.text();
    listener_ = std::move(*listener);
    port_ = listener_.localPort();
    local_.address.sin_port = htons(port_); // a refused port opens again where it was
    if (config_.faults.refuseTcp)
        listener_.close();
    return {};
}

void PptpListener::start() {
    if (listener_.isOpen())
        loop_.watch(listener_.fd(), [this] { onAccept(); });
    loop_.watch(gre_.fd(), [this] { onGreReadable(); });
    timer_ =
        loop_.addTimer([this] { return nextDeadline(); }, [this](TimePoint now) { onTimer(now); });
}

void PptpListener::setFaults(const PptpFaults& faults) {
    config_.faults = faults;
    if (faults.refuseTcp && listener_.isOpen()) {
        loop_.unwatch(listener_.fd());
        listener_.close();
    } else if (!faults.refuseTcp && !listener_.isOpen()) {
        listen();
    }
}

bool PptpListener::listen() {
    auto listener = TcpListener::listenOn(local_);
    if (!listener)
        return false;
    listener_ = std::move(*listener);
    loop_.watch(listener_.fd(), [this] { onAccept(); });
    return true;
}

void PptpListener::dropAll(TimePoint now) {
    const auto connections = connections_;
    for (const auto& [id, connection] : connections) {
        connection->session->hangUp(now);
        afterEvent(connection, now);
    }
    changed();
}

int PptpListener::halfOpenFrom(Ipv4 peer) const {
    const auto found = halfOpenBySource_.find(peer);
    return found != halfOpenBySource_.end() ? found->second : 0;
}

void PptpListener::leaveHalfOpen(Ipv4 peer) {
    if (--halfOpenBySource_[peer] <= 0)
        halfOpenBySource_.erase(peer);
    --halfOpen_;
}

bool PptpListener::callIdTaken(Ipv4 peer, std::uint16_t callId) const {
    return byGre_.contains(greKey(peer, callId));
}

void PptpListener::noteState(Connection& c) {
    // The call id is drawn when the caller's Outgoing-Call-Request is handled; from then on
    // its GRE packets find it here.
    if (const auto self = connections_.find(c.id);
        c.greCallId == 0 && c.call->localCallId() != 0 && self != connections_.end()) {
        c.greCallId = c.call->localCallId();
        byGre_[greKey(c.peer, c.greCallId)] = self->second;
    }
    const bool connected = c.session->progress() == DialProgress::Connected;
    if (connected != c.linkConnected) {
        c.linkConnected = connected;
        connected_ += connected ? 1 : -1;
    }
}

void PptpListener::schedule(const Connection& connection) {
    timers_.schedule(connection.id, connection.nextDeadline());
}

void PptpListener::onAccept() {
    for (int i = 0; i < PacketsPerWakeUp && listener_.isOpen(); ++i) {
        UdpAddress from;
        auto stream = listener_.accept(&from);
        if (!stream)
            break;
        const Ipv4 peer = ntohl(from.address.sin_addr.s_addr);
        if (halfOpenFrom(peer) >= config_.halfOpenPerSource || halfOpen_ >= config_.halfOpenTotal) {
            ++refusedHalfOpen_;
            continue; // the connection closes at once
        }
        const auto address = hooks_.takeAddress();
        if (!address)
            continue; // no address to give: the connection closes at once
        ::setsockopt(stream->fd(), SOL_SOCKET, SO_SNDBUF, &ControlSendBuffer,
                     sizeof ControlSendBuffer);
        auto connection = std::make_shared<Connection>();
        connection->id = nextId_++;
        connection->stream = std::move(*stream);
        connection->peer = peer;
        connection->address = *address;
        Connection* raw = connection.get();
        PptpCallConfig callConfig = config_.call;
        // GRE reaches a call by its peer's address and the id: two live calls of one peer must
        // not share it.
        callConfig.control.callIdTaken = [this, peer](std::uint16_t callId) {
            return callIdTaken(peer, callId);
        };
        connection->call = std::make_unique<PptpCall>(
            std::move(callConfig),
            [raw](const Bytes& bytes) {
                if (raw->stream.isOpen())
                    appendBytes(raw->controlOutput, bytes);
            },
            [this, raw](const Bytes& packet) {
                if (config_.faults.dropGre)
                    return;
                greOut_.flush(); // GRE numbers must reach the caller in order
                gre_.sendTo(raw->peer, packet);
            });
        connection->listener = this;
        connection->peerSocketAddress.sin_family = AF_INET;
        connection->peerSocketAddress.sin_addr.s_addr = htonl(peer);
        connection->call->setPacketSink(raw);
        PppLinkConfig link = hooks_.linkConfig(*address, peer);
        const int id = connection->id;
        link.checkRunner = afterEachAnswer(std::move(link.checkRunner), [this, id] {
            if (const auto found = connections_.find(id); found != connections_.end())
                schedule(*found->second);
        });
        connection->session = std::make_unique<DialSession>(*connection->call, std::move(link));
        connection->session->ipReceiver = raw;
        connections_[connection->id] = connection;
        ++halfOpenBySource_[peer];
        ++halfOpen_;
        loop_.watch(connection->stream.fd(), [this, connection] {
            // Held by value: the callback may remove the connection it serves.
            onControlReadable(connection);
        });
        const TimePoint now = Clock::now();
        connection->call->tcpConnected(now);
        connection->session->start(now);
        afterEvent(connection, now);
    }
    changed();
}

void PptpListener::onControlReadable(const ConnectionPtr& connection) {
    const TimePoint now = Clock::now();
    switch (connection->stream.read(readBuffer_)) {
    case TcpStream::ReadStatus::Data:
        connection->call->receiveControl(now, readBuffer_);
        // Out before PPP starts: the caller learns our call id (Outgoing-Call-Reply) before
        // our first GRE packet, which it would otherwise drop as not its call's.
        flushControl(connection, now);
        break;
    case TcpStream::ReadStatus::NothingYet:
        return;
    case TcpStream::ReadStatus::Closed:
        loop_.unwatch(connection->stream.fd());
        connection->stream.close();
        connection->call->tcpClosed(now);
        break;
    }
    connection->session->poll(now);
    afterEvent(connection, now);
    changed();
}

void PptpListener::onGreReadable() {
    // One clock reading for the wake-up: the packets of one batch arrived together.
    const TimePoint now = Clock::now();
    int taken = 0;
    while (taken < PacketsPerWakeUp) {
        const std::size_t filled = greIn_.receive(gre_.fd());
        if (filled == 0)
            break;
        taken += static_cast<int>(filled);
        greIn_.forEach([this, now](ByteView datagram, const sockaddr_in&) {
            Ipv4 from = 0;
            const auto packet = greOfIpPacket(datagram, from);
            if (!packet || config_.faults.dropGre)
                return;
            const auto decoded = decodeGre(*packet);
            if (!decoded || decoded->header.callId == 0)
                return;
            const auto found = byGre_.find(greKey(from, decoded->header.callId));
            if (found == byGre_.end())
                return;
            const ConnectionPtr held = found->second;
            held->call->receiveGre(now, *decoded);
            held->session->poll(now);
            afterEvent(held, now);
        });
        if (filled < DatagramReceiver::DefaultSlots)
            break;
    }
    if (hooks_.flushIp)
        hooks_.flushIp();
    greOut_.flush();
    changed();
}

void PptpListener::flushControl(const ConnectionPtr& connection, TimePoint now) {
    Connection& c = *connection;
    if (c.controlOutput.empty())
        return;
    const bool written = c.stream.isOpen() && c.stream.write(c.controlOutput);
    c.controlOutput.clear();
    if (!c.stream.isOpen())
        return;
    const bool unread = c.stream.pendingBytes() > PptpUnreadOutputLimit;
    if (written && !unread) {
        if (c.stream.hasPending()) {
            loop_.whenWritable(c.stream.fd(), [raw = &c] {
                if (raw->stream.isOpen())
                    raw->stream.flush();
            });
        }
        return;
    }
    // The connection broke, or the peer sends and does not read: it gets nothing more.
    closedUnread_ += unread ? 1 : 0;
    loop_.unwatch(c.stream.fd());
    c.stream.close();
    c.call->tcpClosed(now);
    c.session->poll(now);
}

void PptpListener::afterEvent(const ConnectionPtr& connection, TimePoint now) {
    for (const Bytes& reply : connection->replies)
        connection->session->sendIp(reply);
    connection->replies.clear();
    flushControl(connection, now);
    noteState(*connection);
    const DialProgress progress = connection->session->progress();
    if (progress == DialProgress::Connected && !connection->counted) {
        connection->counted = true;
        leaveHalfOpen(connection->peer);
        if (hooks_.linkOpened)
            hooks_.linkOpened(connection->address, *connection->session);
    }
    if (connection->call->finished() && connection->stream.isOpen()) {
        // Nothing more will be said on the control connection: let the caller see it end.
        loop_.unwatch(connection->stream.fd());
        connection->stream.close();
    }
    if (dialIsOver(progress)) {
        if (!connection->farewellDeadline)
            connection->farewellDeadline = now + farewellLimit_;
        if (connection->session->finished() || now >= *connection->farewellDeadline) {
            remove(connection);
            return;
        }
    }
    schedule(*connection);
}

void PptpListener::onTimer(TimePoint now) {
    // Taken out first: one whose new deadline has come already waits for the next wake-up.
    due_.clear();
    while (const auto id = timers_.popDue(now))
        due_.push_back(*id);
    for (const int id : due_) {
        const auto found = connections_.find(id);
        if (found == connections_.end())
            continue;
        const ConnectionPtr connection = found->second;
        const Deadline next = connection->nextDeadline();
        if (next && *next <= now)
            connection->session->tick(now);
        // Due or not (its deadline may have moved later since it was queued), it is queued
        // again for its time now.
        afterEvent(connection, now);
    }
    changed();
}

Deadline PptpListener::nextDeadline() {
    return timers_.next();
}

void PptpListener::changed() {
    if (hooks_.changed)
        hooks_.changed();
}

void PptpListener::remove(const ConnectionPtr& held) {
    // Our own reference: `held` may be the pointer in one of the tables erased below.
    const ConnectionPtr connection = held;
    if (const auto found = connections_.find(connection->id);
        found == connections_.end() || found->second != connection)
        return; // gone already
    if (connection->stream.isOpen()) {
        loop_.unwatch(connection->stream.fd());
        connection->stream.close();
    }
    if (connection->counted && hooks_.linkClosed)
        hooks_.linkClosed(connection->address);
    if (hooks_.releaseAddress)
        hooks_.releaseAddress(connection->address);
    if (!connection->counted) {
        leaveHalfOpen(connection->peer);
    }
    if (connection->linkConnected)
        --connected_;
    if (const auto gre = byGre_.find(greKey(connection->peer, connection->greCallId));
        gre != byGre_.end() && gre->second == connection)
        byGre_.erase(gre);
    timers_.cancel(connection->id);
    connections_.erase(connection->id);
}

} // namespace vantor::tunnel
