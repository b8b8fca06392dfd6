#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor::tunnel {

// What wraps each IPv4 packet on its way to the server, as this engine frames it.
enum class CarrierFraming {
    L2tpWithLength,    // IP, UDP, an L2TP data header with its length field
    L2tpWithoutLength, // the same header without the length field
    PptpGre,           // IP, enhanced GRE with sequence and acknowledgement numbers
};

// Bytes an IPv4 packet gains before it leaves on the path: the outer headers, PPP's address,
// control and protocol fields (always sent in full), and with MPPE its header and the inner
// protocol number it encrypts along with the packet.
std::size_t carrierOverhead(CarrierFraming framing, bool encrypted);

// Whatever the kernel does not tell: the MTU of an Ethernet path.
inline constexpr std::uint16_t FallbackPathMtu = 1500;

// The largest IPv4 packet the tunnel carries without the carrier's datagrams being
// fragmented on a path of `pathMtu`, and never more than the peer may receive (its MRU).
std::uint16_t tunnelMtu(std::uint16_t peerMru, std::uint16_t pathMtu, std::size_t overhead,
                        bool encrypted);

// The MSS to offer TCP through a link of that MTU: a segment with plain IPv4 and TCP headers
// then fills a packet exactly.
inline std::uint16_t mssFor(std::uint16_t mtu) {
    return mtu > 40 ? static_cast<std::uint16_t>(mtu - 40) : 0;
}

} // namespace vantor::tunnel
