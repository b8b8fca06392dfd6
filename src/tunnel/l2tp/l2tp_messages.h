#pragma once

#include "tunnel/l2tp/l2tp_avp.h"

namespace vantor::tunnel {

// Result codes of StopCCN (RFC 2661 section 4.4.2).
namespace l2tp::stop_result {
inline constexpr std::uint16_t ClearConnection = 1;
inline constexpr std::uint16_t GeneralError = 2;
inline constexpr std::uint16_t NotAuthorized = 4;
inline constexpr std::uint16_t UnsupportedVersion = 5;
inline constexpr std::uint16_t ShuttingDown = 6;
inline constexpr std::uint16_t StateError = 7;
} // namespace l2tp::stop_result

// Result codes of CDN.
namespace l2tp::cdn_result {
inline constexpr std::uint16_t LostCarrier = 1;
inline constexpr std::uint16_t GeneralError = 2;
inline constexpr std::uint16_t AdministrativeDisconnect = 3;
inline constexpr std::uint16_t NoResources = 4;
} // namespace l2tp::cdn_result

// What one side says about itself when setting up a tunnel (SCCRQ or SCCRP).
struct TunnelSetup {
    std::string hostName;
    std::uint16_t assignedTunnelId = 0;
    std::uint16_t receiveWindow = 4;
    std::string vendorName = "Vantor";
    std::optional<Bytes> challenge;         // only with a tunnel secret
    std::optional<Bytes> challengeResponse; // SCCRP, answering the SCCRQ's challenge
};

L2tpMessage makeSccrq(const TunnelSetup& setup);
L2tpMessage makeSccrp(const TunnelSetup& setup);
L2tpMessage makeScccn(std::optional<Bytes> challengeResponse = std::nullopt);
L2tpMessage makeStopCcn(std::uint16_t assignedTunnelId, const L2tpResult& result);
L2tpMessage makeHello();
L2tpMessage makeIcrq(std::uint16_t assignedSessionId, std::uint32_t callSerialNumber);
L2tpMessage makeIcrp(std::uint16_t assignedSessionId);
L2tpMessage makeIccn(std::uint32_t txConnectSpeed,
                     std::uint32_t framingType = l2tp::FramingSynchronous);
L2tpMessage makeCdn(std::uint16_t assignedSessionId, const L2tpResult& result);

// The peer's SCCRQ or SCCRP, read: the protocol version must be 1.0 and the assigned tunnel
// id non-zero; the receive window defaults to 4 when absent.
Decoded<TunnelSetup> parseTunnelSetup(const L2tpMessage& message);

// The tunnel authentication response (RFC 2661 section 4.2): MD5 over the message type of the
// message carrying it, the shared secret and the challenge.
Bytes tunnelChallengeResponse(std::uint16_t messageType, std::string_view secret,
                              ByteView challenge);

} // namespace vantor::tunnel
