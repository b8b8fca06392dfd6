#pragma once

#include "tunnel/base/bytes.h"

#include <netinet/in.h>
#include <optional>
#include <string>

namespace vantor::tunnel {

// An IPv4 address and UDP port, as the socket calls take them.
struct UdpAddress {
    sockaddr_in address{};
    bool operator==(const UdpAddress& other) const;
    bool operator<(const UdpAddress& other) const;
    std::string text() const; // "a.b.c.d:port"
};

// The first IPv4 address of a host name or dotted address (getaddrinfo), with the port set;
// nothing when the name does not resolve.
std::optional<UdpAddress> resolveUdp(const std::string& host, std::uint16_t port);

// A non-blocking UDP socket, closed with its owner.
class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;

    // A socket connected to the peer, from a port the kernel picks at random.
    static std::optional<UdpSocket> connectTo(const UdpAddress& peer);
    // A socket bound to a local address (port 0: any free port).
    static std::optional<UdpSocket> bindTo(const UdpAddress& local);

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    std::uint16_t localPort() const;

    bool send(ByteView datagram);
    bool sendTo(const UdpAddress& peer, ByteView datagram);
    // The next datagram waiting, with its sender; nothing when none waits. Errors the kernel
    // reports for earlier sends (an ICMP port unreachable) are swallowed: L2TP's own
    // retransmissions decide when a peer is gone.
    std::optional<Bytes> receive(UdpAddress* from = nullptr);

private:
    explicit UdpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
    Bytes buffer_;
};

} // namespace vantor::tunnel
