/*
 * Reads and writes the big-endian fields of network packets and converts bytes to and from
 * hexadecimal text. A ByteReader walks a view from front to back, and each read checks the
 * remaining length before it touches memory or moves the position. A failed read therefore leaves
 * both the output and the position as they were, and the caller can stop or try a shorter read.
 * The append functions grow a buffer at its end, and patchU16 fills in a field, such as a length,
 * once its value is known.
 */
#include "tunnel/base/bytes.h"

namespace vantor::tunnel {

bool ByteReader::u8(std::uint8_t& out) {
    if (remaining() < 1)
        return false;
    out = bytes_[pos_++];
    return true;
}

bool ByteReader::u16(std::uint16_t& out) {
    if (remaining() < 2)
        return false;
    out = readU16(bytes_.data() + pos_);
    pos_ += 2;
    return true;
}

bool ByteReader::u32(std::uint32_t& out) {
    if (remaining() < 4)
        return false;
    out = readU32(bytes_.data() + pos_);
    pos_ += 4;
    return true;
}

bool ByteReader::take(std::size_t count, ByteView& out) {
    // Comparing with what remains, rather than adding count to the position, cannot overflow for a
    // huge count.
    if (remaining() < count)
        return false;
    // The result points into the reader's input and is valid only as long as those bytes are.
    out = bytes_.subspan(pos_, count);
    pos_ += count;
    return true;
}

bool ByteReader::skip(std::size_t count) {
    if (remaining() < count)
        return false;
    pos_ += count;
    return true;
}

void appendU8(Bytes& out, std::uint8_t value) {
    out.push_back(value);
}

void appendU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void appendU32(Bytes& out, std::uint32_t value) {
    appendU16(out, static_cast<std::uint16_t>(value >> 16));
    appendU16(out, static_cast<std::uint16_t>(value));
}

void appendBytes(Bytes& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendText(Bytes& out, std::string_view text) {
    appendBytes(out, viewOf(text));
}

void patchU16(Bytes& out, std::size_t offset, std::uint16_t value) {
    // at() throws std::out_of_range for an offset outside the buffer; it never grows it.
    out.at(offset) = static_cast<std::uint8_t>(value >> 8);
    out.at(offset + 1) = static_cast<std::uint8_t>(value);
}

std::uint16_t readU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t readU32(const std::uint8_t* p) {
    // Each byte is widened to unsigned 32 bits before the shift; as a plain int, a first byte of
    // 0x80 or more would be shifted into the sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::string toHex(ByteView bytes, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High half first: 0x4a gives '4', then 'a'.
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0f]);
    }
    return text;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<Bytes> fromHex(std::string_view digits) {
    if (digits.size() % 2 != 0)
        return std::nullopt;
    // An empty input passes the length test and yields an empty buffer, not nullopt.
    Bytes bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexValue(digits[i]);
        const int low = hexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

} // namespace vantor::tunnel
