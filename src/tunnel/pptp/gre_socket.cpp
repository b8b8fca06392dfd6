/*
 * Opens, owns and uses the raw IPv4 socket that GRE packets travel through. open() makes the
 * socket and binds it if an address is given, and openConnected() builds on it to tie the socket
 * to one server. Incoming packets still have their IP header, which receive() strips for a single
 * read and greOfIpPacket() strips for packets the caller has read by other means. Addresses are in
 * host byte order on this side and are converted where they meet the kernel.
 */
#include "tunnel/pptp/gre_socket.h"

#include "tunnel/pptp/gre.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantor::tunnel {

namespace {
// Room for a burst of full-size packets while the engine thread is busy elsewhere.
constexpr int ReceiveBuffer = 1 << 20;
} // namespace

std::optional<ByteView> greOfIpPacket(ByteView packet, Ipv4& from) {
    // A raw IPv4 socket hands over the IP header too: skip it (its length is in IHL).
    if (packet.size() < 20 || (packet[0] >> 4) != 4)
        return std::nullopt;
    // IHL counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, and 0x46 gives 24 with
    // one word of options. Values below 5 cannot hold the fixed header and are refused.
    const std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    if (headerLength < 20 || headerLength > packet.size())
        return std::nullopt;
    from = readU32(packet.data() + 12);
    // The result points into the caller's packet and is valid only as long as that is.
    return packet.subspan(headerLength);
}

GreSocket::~GreSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

GreSocket::GreSocket(GreSocket&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
    // The descriptor has one owner; left in place, it would be closed a second time by the other
    // object's destructor.
    other.fd_ = -1;
}

GreSocket& GreSocket::operator=(GreSocket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, since overwriting it would leak it. The
        // self-assignment test keeps this from closing the very socket being kept.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        buffer_ = std::move(other.buffer_);
        other.fd_ = -1;
    }
    return *this;
}

std::optional<GreSocket> GreSocket::open(Ipv4 localAddress, std::string& error) {
    GreSocket socket(::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, gre::IpProtocol));
    if (!socket.isOpen()) {
        error = errno == EPERM || errno == EACCES
                    ? "raw GRE sockets need root or CAP_NET_RAW"
                    : std::string("cannot open a raw GRE socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    ::setsockopt(socket.fd_, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
    if (localAddress != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(localAddress);
        if (::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            error = std::string("cannot bind the raw GRE socket: ") + std::strerror(errno);
            // The local GreSocket closes the descriptor on this return; the error text was built
            // before that, while errno still held bind()'s reason.
            return std::nullopt;
        }
    }
    return socket;
}

std::optional<GreSocket> GreSocket::openConnected(Ipv4 server, std::string& error) {
    auto socket = open(0, error);
    if (!socket)
        return std::nullopt;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(server);
    if (::connect(socket->fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        error = std::string("cannot connect the raw GRE socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    return socket;
}

bool GreSocket::sendTo(Ipv4 peer, ByteView packet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(peer);
    return ::sendto(fd_, packet.data(), packet.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(packet.size());
}

std::optional<ByteView> GreSocket::receive(Ipv4& from) {
    // 65536 bytes hold the largest IPv4 packet (65535), so none is cut short.
    buffer_.resize(65536);
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // An empty queue on this non-blocking socket ends up here too, so nothing returned
            // does not by itself mean failure.
            return std::nullopt;
        }
        // A raw IPv4 socket hands over the IP header too: skip it (its length is in IHL).
        const auto size = static_cast<std::size_t>(got);
        // A malformed packet is skipped and the next one read, so that it does not look like an
        // empty queue to the caller.
        if (size < 20 || (buffer_[0] >> 4) != 4)
            continue;
        const std::size_t headerLength = static_cast<std::size_t>(buffer_[0] & 0x0f) * 4;
        if (headerLength < 20 || headerLength > size)
            continue;
        std::uint32_t source = 0;
        std::memcpy(&source, buffer_.data() + 12, sizeof source);
        from = ntohl(source);
        // The view lies in buffer_, so the next receive() overwrites it.
        return ByteView(buffer_.data() + headerLength, size - headerLength);
    }
}

} // namespace vantor::tunnel
