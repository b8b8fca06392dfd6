#include "tunnel/io/udp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

namespace vantor::tunnel {

namespace {
const sockaddr* asSockaddr(const sockaddr_in& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}
} // namespace

bool UdpAddress::operator==(const UdpAddress& other) const {
    return address.sin_addr.s_addr == other.address.sin_addr.s_addr &&
           address.sin_port == other.address.sin_port;
}

bool UdpAddress::operator<(const UdpAddress& other) const {
    return std::tie(address.sin_addr.s_addr, address.sin_port) <
           std::tie(other.address.sin_addr.s_addr, other.address.sin_port);
}

std::string UdpAddress::text() const {
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ':' + std::to_string(ntohs(address.sin_port));
}

std::optional<UdpAddress> resolveUdp(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET; // the tunnel carries IPv4, and so does the path to the server
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    UdpAddress result;
    std::memcpy(&result.address, found->ai_addr, sizeof result.address);
    result.address.sin_port = htons(port);
    ::freeaddrinfo(found);
    return result;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

namespace {

// A tunnel's socket carries every packet of the link: a burst from a bulk TCP transfer
// overflows the default receive buffer (about 200 KB) before the engine's thread gets to it,
// and each datagram lost there costs the transfer a retransmission. A few megabytes absorb
// the bursts. Beyond the system's limit only with the right to raise it (FORCE); otherwise
// the kernel grants what the limit allows.
constexpr int TunnelSocketBuffer = 4 * 1024 * 1024;

void enlargeBuffers(int fd) {
    const int size = TunnelSocketBuffer;
    for (const auto& [forced, plain] :
         {std::pair{SO_RCVBUFFORCE, SO_RCVBUF}, std::pair{SO_SNDBUFFORCE, SO_SNDBUF}}) {
        if (::setsockopt(fd, SOL_SOCKET, forced, &size, sizeof size) != 0)
            ::setsockopt(fd, SOL_SOCKET, plain, &size, sizeof size);
    }
}

} // namespace

std::optional<UdpSocket> UdpSocket::connectTo(const UdpAddress& peer) {
    UdpSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.isOpen())
        enlargeBuffers(socket.fd_);
    if (!socket.isOpen() ||
        ::connect(socket.fd_, asSockaddr(peer.address), sizeof peer.address) != 0)
        return std::nullopt;
    return socket;
}

std::optional<UdpSocket> UdpSocket::bindTo(const UdpAddress& local) {
    UdpSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.isOpen())
        enlargeBuffers(socket.fd_);
    if (!socket.isOpen() ||
        ::bind(socket.fd_, asSockaddr(local.address), sizeof local.address) != 0)
        return std::nullopt;
    return socket;
}

std::uint16_t UdpSocket::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

bool UdpSocket::send(ByteView datagram) {
    return ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(datagram.size());
}

bool UdpSocket::sendTo(const UdpAddress& peer, ByteView datagram) {
    return ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, asSockaddr(peer.address),
                    sizeof peer.address) == static_cast<ssize_t>(datagram.size());
}

std::optional<Bytes> UdpSocket::receive(UdpAddress* from) {
    buffer_.resize(65536);
    for (;;) {
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t got = ::recvfrom(fd_, buffer_.data(), buffer_.size(), 0,
                                       reinterpret_cast<sockaddr*>(&sender), &length);
        if (got >= 0) {
            if (from)
                from->address = sender;
            return Bytes(buffer_.begin(), buffer_.begin() + got);
        }
        if (errno == EINTR || errno == ECONNREFUSED || errno == EHOSTUNREACH ||
            errno == ENETUNREACH)
            continue; // an error queued by an earlier send; look for real datagrams
        return std::nullopt;
    }
}

} // namespace vantor::tunnel
