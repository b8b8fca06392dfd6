#include "tunnel/io/udp_echo.h"

#include "tunnel/io/icmp_echo.h"

namespace vantor::tunnel {

namespace {
constexpr std::uint8_t UdpProtocol = 17;
constexpr std::size_t UdpHeaderLength = 8;

std::uint16_t readU16(ByteView bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::uint32_t readU32(ByteView bytes, std::size_t at) {
    return (std::uint32_t(readU16(bytes, at)) << 16) | readU16(bytes, at + 2);
}

void writeU16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// The UDP checksum over the pseudo-header (RFC 768): addresses, protocol and length, then the
// datagram itself. Its stored checksum field is included, so a correct datagram sums to 0.
std::uint16_t udpChecksum(ByteView ipHeader, ByteView datagram) {
    Bytes summed;
    summed.reserve(12 + datagram.size());
    summed.insert(summed.end(), ipHeader.begin() + 12, ipHeader.begin() + 20);
    summed.push_back(0);
    summed.push_back(UdpProtocol);
    summed.push_back(static_cast<std::uint8_t>(datagram.size() >> 8));
    summed.push_back(static_cast<std::uint8_t>(datagram.size()));
    summed.insert(summed.end(), datagram.begin(), datagram.end());
    return internetChecksum(summed);
}
} // namespace

std::optional<Bytes> udpEchoReply(ByteView packet, Ipv4 own) {
    if (packet.size() < 20 || (packet[0] >> 4) != 4)
        return std::nullopt;
    const std::size_t headerLength = std::size_t(packet[0] & 0x0F) * 4;
    const std::size_t totalLength = readU16(packet, 2);
    if (headerLength < 20 || totalLength < headerLength + UdpHeaderLength ||
        totalLength > packet.size())
        return std::nullopt;
    const bool fragment = (packet[6] & 0x20) != 0 || ((packet[6] & 0x1F) | packet[7]) != 0;
    if (fragment || packet[9] != UdpProtocol || readU32(packet, 16) != own)
        return std::nullopt;
    if (internetChecksum(packet.first(headerLength)) != 0)
        return std::nullopt;
    const ByteView udp = packet.subspan(headerLength, totalLength - headerLength);
    const std::uint16_t sourcePort = readU16(udp, 0);
    const std::uint16_t udpLength = readU16(udp, 4);
    if (readU16(udp, 2) != UdpEchoPort || sourcePort == UdpEchoPort || sourcePort == 0 ||
        udpLength < UdpHeaderLength || udpLength > udp.size())
        return std::nullopt;
    const ByteView datagram = udp.first(udpLength);
    // A zero checksum means the sender computed none (allowed over IPv4).
    if (readU16(datagram, 6) != 0 && udpChecksum(packet, datagram) != 0)
        return std::nullopt;

    // The reply carries no IP options: a plain 20-byte header, then the datagram mirrored.
    Bytes reply(20 + datagram.size());
    reply[0] = 0x45;
    writeU16(reply, 2, static_cast<std::uint16_t>(reply.size()));
    writeU16(reply, 4, readU16(packet, 4)); // the request's identification
    reply[6] = 0x40;                        // don't fragment, as the request came whole
    reply[8] = 64;
    reply[9] = UdpProtocol;
    std::copy(packet.begin() + 16, packet.begin() + 20, reply.begin() + 12);
    std::copy(packet.begin() + 12, packet.begin() + 16, reply.begin() + 16);
    writeU16(reply, 10, internetChecksum(ByteView(reply).first(20)));
    std::copy(datagram.begin(), datagram.end(), reply.begin() + 20);
    writeU16(reply, 20, UdpEchoPort);
    writeU16(reply, 22, sourcePort);
    writeU16(reply, 26, 0);
    std::uint16_t checksum = udpChecksum(reply, ByteView(reply).subspan(20));
    writeU16(reply, 26, checksum == 0 ? 0xFFFF : checksum); // 0 would mean "no checksum"
    return reply;
}

} // namespace vantor::tunnel
