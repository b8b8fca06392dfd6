#include "tunnel/pptp/pptp_caller_link.h"

#include <arpa/inet.h>

namespace vantor::tunnel {

namespace {
// A bound on one wake-up's work, so that under load the other side of the link, the timers and
// a hang-up waiting in the command queue all get their turn.
constexpr int PacketsPerWakeUp = 64;
} // namespace

PptpCallerLink::PptpCallerLink(EngineLoop& loop, PptpCallConfig config, const UdpAddress& server)
    : loop_(loop), server_(server), serverAddress_(ntohl(server.address.sin_addr.s_addr)),
      call_(
          std::move(config), [this](const Bytes& bytes) { sendControl(bytes); },
          [this](const Bytes& packet) {
              // After the data queued before it: GRE numbers must reach the peer in order.
              greOut_.flush();
              gre_.sendTo(serverAddress_, packet);
          }) {
    serverSocketAddress_.sin_family = AF_INET;
    serverSocketAddress_.sin_addr.s_addr = htonl(serverAddress_);
    call_.setPacketSink(this);
}

PptpCallerLink::~PptpCallerLink() {
    dropConnection();
    if (gre_.isOpen())
        loop_.unwatch(gre_.fd());
}

std::string PptpCallerLink::open(UniqueFd greSocket) {
    gre_ = GreSocket::adopt(std::move(greSocket));
    greOut_.setSocket(gre_.fd(), false);
    if (!loop_.watch(gre_.fd(), [this] { onGreReadable(); }))
        return "the engine cannot watch the GRE socket";
    auto stream = TcpStream::connectTo(server_);
    if (!stream) {
        // Refused at once (no route): the call ends as soon as it starts.
        call_.tcpFailed(Clock::now());
        return {};
    }
    stream_ = std::move(*stream);
    loop_.whenWritable(stream_.fd(), [this] { connected(); });
    return {};
}

void PptpCallerLink::connected() {
    const TimePoint now = Clock::now();
    if (call_.control().isClosed()) {
        dropConnection(); // the connect took longer than the call was willing to wait
        return;
    }
    if (stream_.connectError() != 0) {
        dropConnection();
        call_.tcpFailed(now);
        notify(now);
        return;
    }
    connected_ = true;
    loop_.watch(stream_.fd(), [this] { onControlReadable(); });
    call_.tcpConnected(now);
    notify(now);
}

void PptpCallerLink::onControlReadable() {
    const TimePoint now = Clock::now();
    switch (stream_.read(readBuffer_)) {
    case TcpStream::ReadStatus::Data:
        call_.receiveControl(now, readBuffer_);
        break;
    case TcpStream::ReadStatus::NothingYet:
        return;
    case TcpStream::ReadStatus::Closed:
        dropConnection();
        call_.tcpClosed(now);
        break;
    }
    if (stream_.isOpen() && stream_.pendingBytes() > PptpUnreadOutputLimit) {
        // The server sends and does not read what we answer: end it rather than hoard.
        dropConnection();
        call_.tcpClosed(now);
    }
    if (call_.finished())
        dropConnection();
    notify(now);
}

void PptpCallerLink::onGreReadable() {
    // One clock reading for the wake-up: the packets of one batch arrived together.
    const TimePoint now = Clock::now();
    int taken = 0;
    while (taken < PacketsPerWakeUp) {
        const std::size_t filled = greIn_.receive(gre_.fd());
        if (filled == 0)
            break;
        greIn_.forEach([this, now](ByteView datagram, const sockaddr_in&) {
            Ipv4 from = 0;
            const auto packet = greOfIpPacket(datagram, from);
            if (!packet || from != serverAddress_)
                return;
            const auto decoded = decodeGre(*packet);
            // Our own packets to a server on this host come back here too; the key tells them
            // apart.
            if (!decoded || decoded->header.callId != call_.localCallId() ||
                call_.localCallId() == 0)
                return;
            call_.receiveGre(now, *decoded);
        });
        taken += static_cast<int>(filled);
        if (filled < DatagramReceiver::DefaultSlots)
            break;
    }
    notify(now);
}

void PptpCallerLink::sendControl(const Bytes& bytes) {
    if (!connected_ || !stream_.isOpen())
        return;
    const bool ok = stream_.write(bytes);
    if (ok && stream_.hasPending()) {
        loop_.whenWritable(stream_.fd(), [this] {
            if (stream_.isOpen())
                stream_.flush();
        });
    }
}

void PptpCallerLink::notify(TimePoint now) {
    if (afterInput)
        afterInput(now);
}

void PptpCallerLink::dropConnection() {
    if (!stream_.isOpen())
        return;
    loop_.unwatch(stream_.fd());
    stream_.close();
    connected_ = false;
}

} // namespace vantor::tunnel
