#pragma once

#include "tunnel/base/bytes.h"

#include <algorithm>
#include <vector>

namespace vantor::tunnel {

// Codes of the LCP-style control packets (LCP, IPCP, CCP share the first seven).
namespace ppp {
inline constexpr std::uint8_t ConfigureRequest = 1;
inline constexpr std::uint8_t ConfigureAck = 2;
inline constexpr std::uint8_t ConfigureNak = 3;
inline constexpr std::uint8_t ConfigureReject = 4;
inline constexpr std::uint8_t TerminateRequest = 5;
inline constexpr std::uint8_t TerminateAck = 6;
inline constexpr std::uint8_t CodeReject = 7;
inline constexpr std::uint8_t ProtocolReject = 8;
inline constexpr std::uint8_t EchoRequest = 9;
inline constexpr std::uint8_t EchoReply = 10;
inline constexpr std::uint8_t DiscardRequest = 11;
} // namespace ppp

// Code, identifier, length and data of one control packet. Bytes after the length are
// padding and are not part of data.
struct ControlPacket {
    std::uint8_t code = 0;
    std::uint8_t identifier = 0;
    ByteView data; // a view into the decoded bytes
};

Decoded<ControlPacket> decodeControlPacket(ByteView packet);
Bytes encodeControlPacket(std::uint8_t code, std::uint8_t identifier, ByteView data);

// One configuration option: type, then the value without the type and length bytes.
struct PppOption {
    std::uint8_t type = 0;
    Bytes data;
    bool operator==(const PppOption&) const = default;
};
using PppOptions = std::vector<PppOption>;

// Fails on an option whose length byte is below 2 or runs past the end of the data.
Decoded<PppOptions> decodeOptions(ByteView data);
// An option's value holds at most 253 bytes; this engine never builds a longer one.
Bytes encodeOptions(const PppOptions& options);

PppOption makeOption(std::uint8_t type, ByteView data = {});
PppOption makeOptionU16(std::uint8_t type, std::uint16_t value);
PppOption makeOptionU32(std::uint8_t type, std::uint32_t value);
// The value when the option holds exactly that many bytes.
std::optional<std::uint16_t> optionU16(const PppOption& option);
std::optional<std::uint32_t> optionU32(const PppOption& option);

} // namespace vantor::tunnel
