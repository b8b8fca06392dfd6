#include "tunnel/ppp/link_mtu.h"

#include <algorithm>

namespace vantor::tunnel {

namespace {

constexpr std::size_t Ipv4Header = 20;
constexpr std::size_t UdpHeader = 8;
constexpr std::size_t L2tpDataHeaderWithLength = 8; // flags, version, length, tunnel, session
constexpr std::size_t L2tpDataHeader = 6;
constexpr std::size_t GreHeaderWithSequenceAndAck = 16;
constexpr std::size_t PppAddressControlProtocol = 4; // FF 03 and a two-byte protocol
constexpr std::size_t MppeExpansion = 4;             // MPPE header, inner protocol number
// No IPv4 link may carry less (RFC 791).
constexpr std::uint16_t SmallestIpv4Mtu = 68;

} // namespace

std::size_t carrierOverhead(CarrierFraming framing, bool encrypted) {
    std::size_t outer = 0;
    switch (framing) {
    case CarrierFraming::L2tpWithLength:
        outer = Ipv4Header + UdpHeader + L2tpDataHeaderWithLength;
        break;
    case CarrierFraming::L2tpWithoutLength:
        outer = Ipv4Header + UdpHeader + L2tpDataHeader;
        break;
    case CarrierFraming::PptpGre:
        outer = Ipv4Header + GreHeaderWithSequenceAndAck;
        break;
    }
    return outer + PppAddressControlProtocol + (encrypted ? MppeExpansion : 0);
}

std::uint16_t tunnelMtu(std::uint16_t peerMru, std::uint16_t pathMtu, std::size_t overhead,
                        bool encrypted) {
    // The MRU bounds PPP's information field: with MPPE that holds the packet and its expansion.
    const std::size_t byMru = encrypted && peerMru > MppeExpansion
                                  ? std::size_t(peerMru) - MppeExpansion
                                  : std::size_t(peerMru);
    const std::size_t byPath = pathMtu > overhead ? std::size_t(pathMtu) - overhead : 0;
    const std::size_t mtu = std::min(byMru, byPath);
    return static_cast<std::uint16_t>(std::max<std::size_t>(mtu, SmallestIpv4Mtu));
}

} // namespace vantor::tunnel
