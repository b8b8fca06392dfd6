/*
 * Splits PPP frames into protocol number and payload, and builds them either in a new buffer or in
 * place before the payload. The decoder tells full from shortened headers by the bytes alone,
 * while both encoders are told the framing and must lay out the same header for it.
 */
#include "tunnel/ppp/ppp_frame.h"

namespace vantor::tunnel {

Decoded<PppFrame> decodePppFrame(ByteView frame) {
    if (frame.size() >= 2 && frame[0] == 0xff && frame[1] == 0x03)
        frame = frame.subspan(2);
    if (frame.empty())
        return DecodeError::Truncated;
    PppFrame decoded;
    // The last byte of a protocol number is odd and a high byte even: 21 alone reads as 0x0021,
    // while 00 21 takes both bytes.
    if (frame[0] & 0x01) {
        // A compressed protocol field: the high byte 00 was left out.
        decoded.protocol = frame[0];
        decoded.payload = frame.subspan(1);
        return decoded;
    }
    if (frame.size() < 2)
        return DecodeError::Truncated;
    if ((frame[1] & 0x01) == 0)
        return DecodeError::BadProtocolField;
    decoded.protocol = readU16(frame.data());
    decoded.payload = frame.subspan(2);
    return decoded;
}

Bytes encodePppFrame(std::uint16_t protocol, ByteView payload, PppFraming framing) {
    const bool isLcp = protocol == ppp::Lcp;
    Bytes frame;
    frame.reserve(payload.size() + 4);
    if (framing.addressAndControl || isLcp) {
        frame.push_back(0xff);
        frame.push_back(0x03);
    }
    // Only numbers with a zero high byte can shrink: 0x0021 becomes 21, but 0x8021 keeps two
    // bytes.
    if (framing.compressProtocol && !isLcp && protocol < 0x100)
        appendU8(frame, static_cast<std::uint8_t>(protocol));
    else
        appendU16(frame, protocol);
    appendBytes(frame, payload);
    return frame;
}

bool prependPppHeader(PacketBuffer& payload, std::uint16_t protocol, PppFraming framing) {
    const bool isLcp = protocol == ppp::Lcp;
    const bool full = framing.addressAndControl || isLcp;
    const bool shortProtocol = framing.compressProtocol && !isLcp && protocol < 0x100;
    std::uint8_t* header = payload.prepend((full ? 2 : 0) + (shortProtocol ? 1 : 2));
    if (!header)
        return false;
    if (full) {
        *header++ = 0xff;
        *header++ = 0x03;
    }
    if (!shortProtocol)
        *header++ = static_cast<std::uint8_t>(protocol >> 8);
    *header = static_cast<std::uint8_t>(protocol);
    return true;
}

} // namespace vantor::tunnel
