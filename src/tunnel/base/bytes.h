#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::tunnel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Why a decoder refused its input. Decoders never read past the bytes they are given: every
// length field is checked against what is really there.
enum class DecodeError {
    Truncated,        // fewer bytes than a header or a length field promises
    BadLength,        // a length field smaller than its own header, or otherwise impossible
    BadVersion,       // a protocol version this engine does not speak
    BadFlags,         // a combination of header bits the protocol forbids
    HiddenAvp,        // an L2TP attribute hidden with a shared secret, which this engine never sets
    BadProtocolField, // a PPP protocol number whose low-bit pattern is invalid
    Malformed,        // well-formed pieces in an order or combination the protocol forbids
};

// The value of a decoder, or why there is none.
template <class T> class Decoded {
public:
    Decoded(T value) : value_(std::move(value)) {}
    Decoded(DecodeError error) : error_(error) {}
    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return *value_; }
    T& value() { return *value_; }
    const T* operator->() const { return &*value_; }
    const T& operator*() const { return *value_; }
    DecodeError error() const { return error_; }

private:
    std::optional<T> value_;
    DecodeError error_ = DecodeError::Truncated;
};

// Bounds-checked big-endian reading: every read says whether the bytes were there.
class ByteReader {
public:
    explicit ByteReader(ByteView bytes) : bytes_(bytes) {}
    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::size_t position() const { return pos_; }
    bool u8(std::uint8_t& out);
    bool u16(std::uint16_t& out);
    bool u32(std::uint32_t& out);
    bool take(std::size_t count, ByteView& out);
    bool skip(std::size_t count);
    ByteView rest() const { return bytes_.subspan(pos_); }

private:
    ByteView bytes_;
    std::size_t pos_ = 0;
};

void appendU8(Bytes& out, std::uint8_t value);
void appendU16(Bytes& out, std::uint16_t value);
void appendU32(Bytes& out, std::uint32_t value);
void appendBytes(Bytes& out, ByteView bytes);
void appendText(Bytes& out, std::string_view text);
// Writes a big-endian 16-bit value at an offset that is already inside the buffer.
void patchU16(Bytes& out, std::size_t offset, std::uint16_t value);

std::uint16_t readU16(const std::uint8_t* p);
std::uint32_t readU32(const std::uint8_t* p);

inline ByteView viewOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string textOf(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Hexadecimal digits of the bytes, upper case when asked.
std::string toHex(ByteView bytes, bool upperCase = false);
// The bytes of an even-length run of hexadecimal digits (either case); nothing on any other input.
std::optional<Bytes> fromHex(std::string_view digits);

} // namespace vantor::tunnel
