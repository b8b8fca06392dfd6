/*
 * Converts between datagrams and L2TP version 2 packets. Decoding reads the fields in wire order
 * as the flag bits announce them, then takes the reader's position as the header size and returns
 * a payload that is a view into the caller's datagram. The encoders build fixed layouts without an
 * offset field. Data frames can either be copied behind a new header or have the header written
 * into the headroom of their own buffer.
 */
#include "tunnel/l2tp/l2tp_header.h"

#include "tunnel/base/big_endian_store.h"

namespace vantor::tunnel {

namespace {
constexpr std::uint8_t flagType = 0x80;
constexpr std::uint8_t flagLength = 0x40;
constexpr std::uint8_t flagSequence = 0x08;
constexpr std::uint8_t flagOffset = 0x02;
constexpr std::uint8_t flagPriority = 0x01;
constexpr std::uint8_t version2 = 0x02;
} // namespace

Decoded<L2tpPacket> decodeL2tp(ByteView datagram) {
    ByteReader reader(datagram);
    std::uint8_t flags = 0;
    std::uint8_t version = 0;
    if (!reader.u8(flags) || !reader.u8(version))
        return DecodeError::Truncated;
    // Only the low four bits hold the version. Testing them before the flags reports another
    // version as BadVersion, not BadFlags.
    if ((version & 0x0f) != version2)
        return DecodeError::BadVersion;
    L2tpPacket packet;
    L2tpHeader& header = packet.header;
    header.control = flags & flagType;
    header.hasLength = flags & flagLength;
    header.hasSequence = flags & flagSequence;
    header.priority = flags & flagPriority;
    const bool hasOffset = flags & flagOffset;
    // The priority bit is refused on control messages too; data messages may combine the flags
    // freely.
    if (header.control &&
        (!header.hasLength || !header.hasSequence || hasOffset || header.priority))
        return DecodeError::BadFlags;
    std::uint16_t length = 0;
    if (header.hasLength && !reader.u16(length))
        return DecodeError::Truncated;
    if (!reader.u16(header.tunnelId) || !reader.u16(header.sessionId))
        return DecodeError::Truncated;
    if (header.hasSequence && (!reader.u16(header.ns) || !reader.u16(header.nr)))
        return DecodeError::Truncated;
    // The padding counts as header. With a length, no Ns/Nr and an offset size of 2, the header is
    // 2 + 2 + 4 + 2 + 2 = 12 bytes.
    if (hasOffset) {
        std::uint16_t offsetSize = 0;
        if (!reader.u16(offsetSize) || !reader.skip(offsetSize))
            return DecodeError::Truncated;
    }
    const std::size_t headerSize = reader.position();
    std::size_t end = datagram.size();
    if (header.hasLength) {
        // A smaller length would make the unsigned subtraction for the payload size wrap around.
        if (length < headerSize)
            return DecodeError::BadLength;
        if (length > datagram.size())
            return DecodeError::Truncated;
        // Bytes beyond the stated length are ignored: a 20-byte datagram with length 16 and a
        // 12-byte header yields 4 payload bytes.
        end = length;
    }
    packet.payload = datagram.subspan(headerSize, end - headerSize);
    return packet;
}

Bytes encodeL2tpControl(std::uint16_t tunnelId, std::uint16_t sessionId, std::uint16_t ns,
                        std::uint16_t nr, ByteView avps) {
    Bytes message;
    // 12 is flags and version (2), length (2), the two ids (4) and Ns/Nr (4); the length field
    // counts these as well as the AVPs.
    message.reserve(12 + avps.size());
    appendU8(message, flagType | flagLength | flagSequence);
    appendU8(message, version2);
    appendU16(message, static_cast<std::uint16_t>(12 + avps.size()));
    appendU16(message, tunnelId);
    appendU16(message, sessionId);
    appendU16(message, ns);
    appendU16(message, nr);
    appendBytes(message, avps);
    return message;
}

Bytes encodeL2tpData(std::uint16_t tunnelId, std::uint16_t sessionId, ByteView frame,
                     bool withLength) {
    Bytes message;
    message.reserve(8 + frame.size());
    appendU8(message, withLength ? flagLength : 0);
    appendU8(message, version2);
    if (withLength)
        appendU16(message, static_cast<std::uint16_t>(8 + frame.size()));
    appendU16(message, tunnelId);
    appendU16(message, sessionId);
    appendBytes(message, frame);
    return message;
}

bool prependL2tpData(PacketBuffer& frame, std::uint16_t tunnelId, std::uint16_t sessionId,
                     bool withLength) {
    const std::size_t headerSize = withLength ? 8 : 6;
    const std::size_t total = headerSize + frame.size();
    // Tested before the frame is touched. With the length field, a frame of 65527 bytes still fits
    // (65535 in total) and one of 65528 does not.
    if (withLength && total > 0xffff)
        return false;
    std::uint8_t* header = frame.prepend(headerSize);
    if (!header)
        return false;
    *header++ = withLength ? flagLength : 0;
    *header++ = version2;
    if (withLength) {
        storeU16(header, static_cast<std::uint16_t>(total));
        header += 2;
    }
    storeU16(header, tunnelId);
    storeU16(header + 2, sessionId);
    return true;
}

} // namespace vantor::tunnel
