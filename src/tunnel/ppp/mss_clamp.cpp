/*
 * Finds the maximum segment size that an IPv4 TCP SYN announces and lowers it in place when it
 * exceeds a limit. mssAbove does all the parsing and bounds checking, and clampMss writes only at
 * the offset it returned and at the TCP checksum. The checksum is adjusted by the difference of
 * one word, so the rest of the segment is never summed. No state is kept between packets.
 */
#include "tunnel/ppp/mss_clamp.h"

namespace vantor::tunnel {

namespace {

constexpr std::uint8_t ProtocolTcp = 6;
constexpr std::uint8_t FlagSyn = 0x02;
constexpr std::uint8_t OptionEnd = 0;
constexpr std::uint8_t OptionNop = 1;
constexpr std::uint8_t OptionMss = 2;
constexpr std::uint8_t OptionMssLength = 4;

std::uint16_t foldedSum(std::uint32_t sum) {
    // One pass may carry again: 0x1FFFF becomes 0x10000 and only the second pass gives 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

std::uint16_t swapped(std::uint16_t value) {
    return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}

} // namespace

std::optional<MssOption> mssAbove(ByteView packet, std::uint16_t limit) {
    if (packet.size() < 20 || (packet[0] >> 4) != 4)
        return std::nullopt;
    // The low four bits count 32-bit words, so 5 means 20 bytes. Bytes after the total length are
    // padding and stay out of the segment.
    const std::size_t ipHeader = std::size_t(packet[0] & 0x0f) * 4;
    const std::size_t total = readU16(&packet[2]);
    if (ipHeader < 20 || total < ipHeader || total > packet.size())
        return std::nullopt;
    // Only a whole first fragment would hold the options, and the MF bit says it is not whole.
    const std::uint16_t fragment = readU16(&packet[6]);
    // The mask covers the MF bit and the 13-bit fragment offset but not DF: 0x4000 passes.
    if ((fragment & 0x3fff) != 0 || packet[9] != ProtocolTcp)
        return std::nullopt;
    const ByteView segment = packet.subspan(ipHeader, total - ipHeader);
    if (segment.size() < 20 || (segment[13] & FlagSyn) == 0)
        return std::nullopt;
    const std::size_t tcpHeader = std::size_t(segment[12] >> 4) * 4;
    if (tcpHeader < 20 || tcpHeader > segment.size())
        return std::nullopt;
    std::size_t at = 20;
    while (at < tcpHeader) {
        const std::uint8_t kind = segment[at];
        if (kind == OptionEnd)
            break;
        if (kind == OptionNop) {
            ++at;
            continue;
        }
        if (at + 1 >= tcpHeader)
            return std::nullopt;
        const std::size_t length = segment[at + 1];
        // The length counts the kind and length bytes too. Without the lower bound, a length of 0
        // would keep the loop at the same option forever.
        if (length < 2 || at + length > tcpHeader)
            return std::nullopt;
        if (kind == OptionMss) {
            if (length != OptionMssLength)
                return std::nullopt;
            const std::uint16_t mss = readU16(&segment[at + 2]);
            if (mss <= limit)
                return std::nullopt;
            // The offset counts from the start of the packet: with a 20-byte IP header and MSS as
            // the first option it is 20 + 20 + 2 = 42.
            return MssOption{ipHeader + at + 2, mss};
        }
        at += length;
    }
    return std::nullopt;
}

bool clampMss(std::span<std::uint8_t> packet, std::uint16_t limit) {
    const std::optional<MssOption> option = mssAbove(packet, limit);
    if (!option)
        return false;
    const std::size_t ipHeader = std::size_t(packet[0] & 0x0f) * 4;
    const std::size_t checksumAt = ipHeader + 16;
    // The value may sit on an odd byte of the segment; the ones' complement sum is the same
    // for byte-swapped words (RFC 1071), so the words are compared as the sum sees them.
    const bool odd = (option->offset - ipHeader) % 2 != 0;
    const std::uint16_t oldWord = odd ? swapped(option->mss) : option->mss;
    const std::uint16_t newWord = odd ? swapped(limit) : limit;
    // HC' = ~(~HC + ~m + m'), RFC 1624 equation 3.
    const std::uint16_t checksum = readU16(&packet[checksumAt]);
    // The complement is computed as an int, so without the casts to 16 bits its high bits would
    // enter the sum.
    const std::uint32_t sum = std::uint32_t(static_cast<std::uint16_t>(~checksum)) +
                              static_cast<std::uint16_t>(~oldWord) + newWord;
    const std::uint16_t updated = static_cast<std::uint16_t>(~foldedSum(sum));
    packet[option->offset] = static_cast<std::uint8_t>(limit >> 8);
    packet[option->offset + 1] = static_cast<std::uint8_t>(limit);
    packet[checksumAt] = static_cast<std::uint8_t>(updated >> 8);
    packet[checksumAt + 1] = static_cast<std::uint8_t>(updated);
    return true;
}

} // namespace vantor::tunnel
