#pragma once

#include "tunnel/base/bytes.h"

#include <string>
#include <variant>

namespace vantor::tunnel {

// The PPTP control messages (RFC 2637 section 2) a dial-up caller and its server exchange over
// TCP port 1723. Every message starts with its length, message type 1 (control), the magic
// cookie 0x1A2B3C4D and the control message type; each type has a fixed length.
namespace pptp {
inline constexpr std::uint16_t Port = 1723;
inline constexpr std::uint32_t MagicCookie = 0x1a2b3c4d;
inline constexpr std::uint16_t ProtocolVersion = 0x0100;

// Result codes: 1 is success for every reply. A Call-Disconnect-Notify has its own numbering.
inline constexpr std::uint8_t ResultOk = 1;
inline constexpr std::uint8_t ResultGeneralError = 2;
inline constexpr std::uint8_t StartResultChannelExists = 3;
inline constexpr std::uint8_t StartResultNotAuthorized = 4;
inline constexpr std::uint8_t StartResultBadVersion = 5;
inline constexpr std::uint8_t CallResultNoCarrier = 3;
inline constexpr std::uint8_t CallResultBusy = 4;
inline constexpr std::uint8_t CallResultTimeout = 6;
inline constexpr std::uint8_t CallResultDoNotAccept = 7;
inline constexpr std::uint8_t DisconnectLostCarrier = 1;
inline constexpr std::uint8_t DisconnectAdminShutdown = 3;
inline constexpr std::uint8_t DisconnectRequested = 4; // answer to a Call-Clear-Request

// Error codes, with result code 2.
inline constexpr std::uint8_t ErrorNone = 0;
inline constexpr std::uint8_t ErrorNotConnected = 1;
inline constexpr std::uint8_t ErrorBadFormat = 2;
inline constexpr std::uint8_t ErrorBadValue = 3;
inline constexpr std::uint8_t ErrorNoResource = 4;
inline constexpr std::uint8_t ErrorBadCallId = 5;

// Stop-Control-Connection-Request reasons.
inline constexpr std::uint8_t StopGeneral = 1;
inline constexpr std::uint8_t StopBadVersion = 2;
inline constexpr std::uint8_t StopLocalShutdown = 3;

inline constexpr std::uint32_t FramingSync = 2;
inline constexpr std::uint32_t BearerDigital = 2;
inline constexpr std::size_t HeaderSize = 12;
inline constexpr std::size_t MaxMessageSize = 220; // the longest type, Incoming-Call-Request
} // namespace pptp

// Start-Control-Connection-Request and -Reply share their layout; the request's result and
// error bytes are reserved.
struct PptpStartControl {
    bool reply = false;
    std::uint16_t protocolVersion = pptp::ProtocolVersion;
    std::uint8_t result = 0;
    std::uint8_t error = 0;
    std::uint32_t framing = pptp::FramingSync;
    std::uint32_t bearer = pptp::BearerDigital;
    std::uint16_t maxChannels = 0;
    std::uint16_t firmware = 0;
    std::string hostName; // at most 63 bytes are kept
    std::string vendor;
    bool operator==(const PptpStartControl&) const = default;
};

struct PptpStopControl {
    bool reply = false;
    std::uint8_t reasonOrResult = pptp::StopGeneral; // the request's reason, the reply's result
    std::uint8_t error = 0;                          // reply only
    bool operator==(const PptpStopControl&) const = default;
};

struct PptpEcho {
    bool reply = false;
    std::uint32_t identifier = 0;
    std::uint8_t result = pptp::ResultOk; // reply only
    std::uint8_t error = 0;
    bool operator==(const PptpEcho&) const = default;
};

struct PptpOutgoingCallRequest {
    std::uint16_t callId = 0;
    std::uint16_t serial = 0;
    std::uint32_t minBps = 300;
    std::uint32_t maxBps = 100000000;
    std::uint32_t bearer = pptp::BearerDigital;
    std::uint32_t framing = pptp::FramingSync;
    std::uint16_t receiveWindow = 64;
    std::uint16_t processingDelay = 0;
    std::string phoneNumber;
    std::string subaddress;
    bool operator==(const PptpOutgoingCallRequest&) const = default;
};

struct PptpOutgoingCallReply {
    std::uint16_t callId = 0;     // the server's own call id
    std::uint16_t peerCallId = 0; // the caller's, from the request
    std::uint8_t result = pptp::ResultOk;
    std::uint8_t error = 0;
    std::uint16_t cause = 0;
    std::uint32_t connectSpeed = 100000000;
    std::uint16_t receiveWindow = 64;
    std::uint16_t processingDelay = 0;
    std::uint32_t physicalChannel = 0;
    bool operator==(const PptpOutgoingCallReply&) const = default;
};

struct PptpCallClearRequest {
    std::uint16_t callId = 0; // the caller's own call id
    bool operator==(const PptpCallClearRequest&) const = default;
};

struct PptpCallDisconnectNotify {
    std::uint16_t callId = 0; // the sender's own call id
    std::uint8_t result = pptp::DisconnectRequested;
    std::uint8_t error = 0;
    std::uint16_t cause = 0;
    std::string statistics;
    bool operator==(const PptpCallDisconnectNotify&) const = default;
};

struct PptpSetLinkInfo {
    std::uint16_t peerCallId = 0;
    std::uint32_t sendAccm = 0xffffffff;
    std::uint32_t receiveAccm = 0xffffffff;
    bool operator==(const PptpSetLinkInfo&) const = default;
};

// A control message of a type this engine does not use (incoming calls, WAN errors): kept by
// type so the receiver can ignore it.
struct PptpOtherMessage {
    std::uint16_t type = 0;
    bool operator==(const PptpOtherMessage&) const = default;
};

using PptpMessage =
    std::variant<PptpStartControl, PptpStopControl, PptpEcho, PptpOutgoingCallRequest,
                 PptpOutgoingCallReply, PptpCallClearRequest, PptpCallDisconnectNotify,
                 PptpSetLinkInfo, PptpOtherMessage>;

// The control message type a message is sent as (1 to 15).
std::uint16_t pptpMessageType(const PptpMessage& message);
const char* pptpMessageName(std::uint16_t type);

Bytes encodePptp(const PptpMessage& message);
// One whole message: refuses a wrong magic cookie or message type, a length that is not the
// one its control type has, and unknown control types.
Decoded<PptpMessage> decodePptp(ByteView message);

// Cuts the TCP byte stream into messages by their length field. A length outside what PPTP
// ever sends poisons the stream: the connection must be closed. Messages are read where they
// lie and the consumed front is dropped once per append, so a read full of small messages costs
// time in proportion to its size, not to its size times its message count.
class PptpStreamReader {
public:
    void append(ByteView bytes);
    // The next whole message, if one has arrived; nothing while incomplete or once broken. The
    // view lasts until the next append.
    std::optional<ByteView> next();
    bool broken() const { return broken_; }

private:
    Bytes buffer_;
    std::size_t consumed_ = 0; // the front of buffer_ already handed out
    bool broken_ = false;
};

} // namespace vantor::tunnel
