#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/base/unique_fd.h"
#include "tunnel/ppp/ipcp.h"

#include <optional>
#include <string>
#include <utility>

namespace vantor::tunnel {

// A raw IPv4 socket for protocol 47, which carries PPTP's GRE packets. It needs root or
// CAP_NET_RAW, and it receives every GRE packet of the network namespace (to its bound address,
// when bound): the owner picks its calls' packets out by source address and call id.
// The GRE part of an IPv4 packet a raw socket handed over, and its source; nothing when it is
// not a whole IPv4 header.
std::optional<ByteView> greOfIpPacket(ByteView packet, Ipv4& from);

class GreSocket {
public:
    GreSocket() = default;
    ~GreSocket();
    GreSocket(GreSocket&& other) noexcept;
    GreSocket& operator=(GreSocket&& other) noexcept;

    // A socket receiving GRE for `localAddress` (0: any address of the namespace). Nothing,
    // with the reason in `error`, when it cannot be made (typically: no privilege).
    static std::optional<GreSocket> open(Ipv4 localAddress, std::string& error);
    // A socket connected to one server: it sends there and receives only what comes from there.
    static std::optional<GreSocket> openConnected(Ipv4 server, std::string& error);
    // Takes over a socket opened elsewhere (the network broker's).
    static GreSocket adopt(UniqueFd fd) { return GreSocket(fd.release()); }
    // Hands the descriptor over; the object is closed afterwards.
    UniqueFd release() { return UniqueFd(std::exchange(fd_, -1)); }

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Sends one GRE packet (the kernel adds the IP header).
    bool sendTo(Ipv4 peer, ByteView packet);
    // The GRE part of the next packet waiting, and its source; nothing when none waits.
    std::optional<ByteView> receive(Ipv4& from);

private:
    explicit GreSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
    Bytes buffer_;
};

} // namespace vantor::tunnel
