/*
 * Answers pings: icmpEchoReply() checks that a packet is an intact, unfragmented IPv4 echo request
 * to the given address, then edits a copy into the reply. Anything else yields nullopt.
 */
#include "tunnel/io/icmp_echo.h"

namespace vantor::tunnel {

namespace {
constexpr std::uint8_t IcmpProtocol = 1;
constexpr std::uint8_t EchoRequest = 8;
constexpr std::uint8_t EchoReply = 0;

std::uint32_t readU32(ByteView bytes, std::size_t at) {
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
           (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]);
}

void writeU16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}
} // namespace

// Adds big-endian 16-bit words, padding an odd last byte with zero, folds the carries back in and
// inverts. Bytes 00 01 F2 03 sum to 0xF204 and give 0x0DFB. Data that already contains its correct
// checksum gives 0, which is how the caller verifies.
std::uint16_t internetChecksum(ByteView bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += (std::uint32_t(bytes[i]) << 8) | bytes[i + 1];
    if (bytes.size() % 2 != 0)
        sum += std::uint32_t(bytes.back()) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::optional<Bytes> icmpEchoReply(ByteView packet, Ipv4 own) {
    if (packet.size() < 20 || (packet[0] >> 4) != 4)
        return std::nullopt;
    const std::size_t headerLength = std::size_t(packet[0] & 0x0F) * 4;
    const std::size_t totalLength = (std::size_t(packet[2]) << 8) | packet[3];
    // Guarantees a full 8-byte ICMP header inside the packet; bytes past totalLength are ignored.
    if (headerLength < 20 || totalLength < headerLength + 8 || totalLength > packet.size())
        return std::nullopt;
    // Tests the more-fragments flag and the 13-bit offset; the don't-fragment bit is allowed.
    const bool fragment = (packet[6] & 0x20) != 0 || ((packet[6] & 0x1F) | packet[7]) != 0;
    if (fragment || packet[9] != IcmpProtocol || readU32(packet, 16) != own)
        return std::nullopt;
    if (internetChecksum(packet.first(headerLength)) != 0)
        return std::nullopt;
    const ByteView icmp = packet.subspan(headerLength, totalLength - headerLength);
    if (icmp[0] != EchoRequest || icmp[1] != 0 || internetChecksum(icmp) != 0)
        return std::nullopt;

    Bytes reply(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(totalLength));
    for (std::size_t i = 0; i < 4; ++i)
        std::swap(reply[12 + i], reply[16 + i]);
    reply[8] = 64; // a fresh TTL
    // The sum covers its own field, so that must be zero first.
    writeU16(reply, 10, 0);
    writeU16(reply, 10, internetChecksum(ByteView(reply).first(headerLength)));
    reply[headerLength] = EchoReply;
    writeU16(reply, headerLength + 2, 0);
    writeU16(reply, headerLength + 2, internetChecksum(ByteView(reply).subspan(headerLength)));
    return reply;
}

} // namespace vantor::tunnel
