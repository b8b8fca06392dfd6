#pragma once

#include "tunnel/base/bytes.h"

#include <string>
#include <vector>

namespace vantor::tunnel {

namespace l2tp {
// Control message types (RFC 2661 section 3.2).
inline constexpr std::uint16_t Sccrq = 1;
inline constexpr std::uint16_t Sccrp = 2;
inline constexpr std::uint16_t Scccn = 3;
inline constexpr std::uint16_t StopCcn = 4;
inline constexpr std::uint16_t Hello = 6;
inline constexpr std::uint16_t Ocrq = 7;
inline constexpr std::uint16_t Ocrp = 8;
inline constexpr std::uint16_t Occn = 9;
inline constexpr std::uint16_t Icrq = 10;
inline constexpr std::uint16_t Icrp = 11;
inline constexpr std::uint16_t Iccn = 12;
inline constexpr std::uint16_t Cdn = 14;
inline constexpr std::uint16_t Wen = 15;
inline constexpr std::uint16_t Sli = 16;

// Attribute types (RFC 2661 section 4.4), vendor id 0.
namespace avp {
inline constexpr std::uint16_t MessageType = 0;
inline constexpr std::uint16_t ResultCode = 1;
inline constexpr std::uint16_t ProtocolVersion = 2;
inline constexpr std::uint16_t FramingCapabilities = 3;
inline constexpr std::uint16_t BearerCapabilities = 4;
inline constexpr std::uint16_t TieBreaker = 5;
inline constexpr std::uint16_t FirmwareRevision = 6;
inline constexpr std::uint16_t HostName = 7;
inline constexpr std::uint16_t VendorName = 8;
inline constexpr std::uint16_t AssignedTunnelId = 9;
inline constexpr std::uint16_t ReceiveWindowSize = 10;
inline constexpr std::uint16_t Challenge = 11;
inline constexpr std::uint16_t Q931CauseCode = 12;
inline constexpr std::uint16_t ChallengeResponse = 13;
inline constexpr std::uint16_t AssignedSessionId = 14;
inline constexpr std::uint16_t CallSerialNumber = 15;
inline constexpr std::uint16_t BearerType = 18;
inline constexpr std::uint16_t FramingType = 19;
inline constexpr std::uint16_t CalledNumber = 21;
inline constexpr std::uint16_t CallingNumber = 22;
inline constexpr std::uint16_t TxConnectSpeed = 24;
inline constexpr std::uint16_t PhysicalChannelId = 25;
inline constexpr std::uint16_t RxConnectSpeed = 38;
inline constexpr std::uint16_t SequencingRequired = 39;
// The highest attribute type of RFC 2661; every one up to it is understood or safely ignored.
inline constexpr std::uint16_t LastKnown = 39;
} // namespace avp

// Framing capability and type bits.
inline constexpr std::uint32_t FramingSynchronous = 1;
inline constexpr std::uint32_t FramingAsynchronous = 2;
} // namespace l2tp

// One attribute-value pair (RFC 2661 section 4.1).
struct L2tpAvp {
    bool mandatory = false;
    std::uint16_t vendorId = 0;
    std::uint16_t type = 0;
    Bytes value;
    bool operator==(const L2tpAvp&) const = default;
};

// The AVPs of one control message.
struct L2tpMessage {
    std::vector<L2tpAvp> avps;

    // The first AVP is always the Message Type; decodeAvpMessage makes sure of it.
    std::uint16_t messageType() const;
    const L2tpAvp* find(std::uint16_t type) const; // an IETF AVP (vendor 0)
    std::optional<std::uint16_t> u16(std::uint16_t type) const;
    std::optional<std::uint32_t> u32(std::uint16_t type) const;
    std::optional<std::string> text(std::uint16_t type) const;
    // The type of the first mandatory AVP this engine does not know, which ends the tunnel or
    // session (RFC 2661 section 4.1).
    std::optional<std::uint16_t> unknownMandatoryAvp() const;

    L2tpMessage& add(std::uint16_t type, ByteView value, bool mandatory = true);
    L2tpMessage& addU16(std::uint16_t type, std::uint16_t value, bool mandatory = true);
    L2tpMessage& addU32(std::uint16_t type, std::uint32_t value, bool mandatory = true);
    L2tpMessage& addText(std::uint16_t type, std::string_view value, bool mandatory = true);
};

// Decodes the AVPs of a control message. Refuses an AVP whose length is below its header or
// runs past the message, a hidden AVP (this engine never shares a tunnel secret to hide
// with), and a message that does not start with a two-byte Message Type.
Decoded<L2tpMessage> decodeAvpMessage(ByteView payload);
// An AVP's value holds at most 1017 bytes; this engine never builds a longer one.
Bytes encodeAvpMessage(const L2tpMessage& message);

// A new message holding its Message Type AVP.
L2tpMessage l2tpMessage(std::uint16_t messageType);

// The Result Code AVP of StopCCN and CDN.
struct L2tpResult {
    std::uint16_t result = 0;
    std::optional<std::uint16_t> error;
    std::string message;
};
std::optional<L2tpResult> resultCodeOf(const L2tpMessage& message);
Bytes resultCodeValue(const L2tpResult& result);

const char* l2tpMessageName(std::uint16_t messageType);

} // namespace vantor::tunnel
