/*
 * Converts between raw bytes and the control packets and options that PPP negotiation exchanges.
 * Decoding checks each length before it slices and returns a DecodeError when one doesn't fit. A
 * decoded packet's data is a view that decodeOptions can parse in turn, copying each value;
 * encoding runs the other way, options first, then the packet around them.
 */
#include "tunnel/ppp/ppp_packet.h"

namespace vantor::tunnel {

Decoded<ControlPacket> decodeControlPacket(ByteView packet) {
    if (packet.size() < 4)
        return DecodeError::Truncated;
    const std::uint16_t length = readU16(packet.data() + 2);
    // The length counts the four header bytes, so 4 means no data. Anything smaller would make
    // length - 4 negative and the span size huge.
    if (length < 4)
        return DecodeError::BadLength;
    if (length > packet.size())
        return DecodeError::Truncated;
    ControlPacket decoded;
    decoded.code = packet[0];
    decoded.identifier = packet[1];
    // With 10 bytes received and a length of 8, data is the 4 bytes at offsets 4 to 7.
    decoded.data = packet.subspan(4, length - 4);
    return decoded;
}

Bytes encodeControlPacket(std::uint8_t code, std::uint8_t identifier, ByteView data) {
    Bytes packet;
    packet.reserve(4 + data.size());
    appendU8(packet, code);
    appendU8(packet, identifier);
    appendU16(packet, static_cast<std::uint16_t>(4 + data.size()));
    appendBytes(packet, data);
    return packet;
}

Decoded<PppOptions> decodeOptions(ByteView data) {
    PppOptions options;
    ByteReader reader(data);
    while (reader.remaining() > 0) {
        std::uint8_t type = 0;
        std::uint8_t length = 0;
        if (!reader.u8(type) || !reader.u8(length))
            return DecodeError::Truncated;
        // The length covers the type and length bytes too, so 2 is an empty value; less would wrap
        // length - 2u.
        if (length < 2)
            return DecodeError::BadLength;
        ByteView value;
        if (!reader.take(length - 2u, value))
            return DecodeError::Truncated;
        options.push_back({type, Bytes(value.begin(), value.end())});
    }
    return options;
}

Bytes encodeOptions(const PppOptions& options) {
    Bytes out;
    for (const PppOption& option : options) {
        // A longer value is cut silently, so that size + 2 is at most 255 and fits the length
        // byte.
        const std::size_t size = std::min<std::size_t>(option.data.size(), 253);
        appendU8(out, option.type);
        appendU8(out, static_cast<std::uint8_t>(size + 2));
        appendBytes(out, ByteView(option.data).first(size));
    }
    return out;
}

PppOption makeOption(std::uint8_t type, ByteView data) {
    return {type, Bytes(data.begin(), data.end())};
}

PppOption makeOptionU16(std::uint8_t type, std::uint16_t value) {
    PppOption option{type, {}};
    appendU16(option.data, value);
    return option;
}

PppOption makeOptionU32(std::uint8_t type, std::uint32_t value) {
    PppOption option{type, {}};
    appendU32(option.data, value);
    return option;
}

std::optional<std::uint16_t> optionU16(const PppOption& option) {
    if (option.data.size() != 2)
        return std::nullopt;
    return readU16(option.data.data());
}

std::optional<std::uint32_t> optionU32(const PppOption& option) {
    if (option.data.size() != 4)
        return std::nullopt;
    return readU32(option.data.data());
}

} // namespace vantor::tunnel
