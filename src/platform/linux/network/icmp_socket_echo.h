#pragma once

#include "support/icmp_echo.h"

#include <atomic>

namespace vantor {

// ICMP echo over a socket opened per request: a datagram ICMP socket where the system allows one
// (net.ipv4.ping_group_range), else a raw socket (root or CAP_NET_RAW). Replies are matched by
// sender, identifier, sequence number and a per-request cookie in the payload; the round trip is
// taken from the kernel's receive time stamp where it is consistent with the monotonic clock.
class IcmpSocketEcho : public IcmpEcho {
public:
    enum class SocketKind { Automatic, DatagramOnly, RawOnly };

    explicit IcmpSocketEcho(SocketKind kind = SocketKind::Automatic);

    Reply echo(const QString& host, int dataBytes, int ttl,
               std::chrono::milliseconds wait) override;

private:
    SocketKind m_kind;
    quint16 m_rawIdentifier;                    // identifier of our requests on raw sockets
    std::atomic<quint16> m_sequence{0};         // shared by every request of this object
    std::atomic<bool> m_datagramRefused{false}; // skip the datagram attempt once it failed
};

} // namespace vantor
