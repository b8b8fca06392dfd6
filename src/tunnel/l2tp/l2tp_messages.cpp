/*
 * Builds the control messages that set up, keep alive and end an L2TP tunnel and its call, and
 * reads the peer's tunnel setup back into a struct. Each builder starts from a message type and
 * appends its AVPs; SCCRQ and SCCRP share one builder because they carry the same description of a
 * side. No state is kept here: ids, results and challenges come from the caller.
 */
#include "tunnel/l2tp/l2tp_messages.h"

#include "tunnel/crypto/chap_md5.h"

namespace vantor::tunnel {

namespace {

// Version 1, revision 0, the same two bytes parseTunnelSetup insists on.
constexpr std::uint8_t protocolVersion[] = {1, 0};

L2tpMessage tunnelSetupMessage(std::uint16_t type, const TunnelSetup& setup) {
    L2tpMessage message = l2tpMessage(type);
    message.add(l2tp::avp::ProtocolVersion, protocolVersion)
        .addU32(l2tp::avp::FramingCapabilities,
                l2tp::FramingSynchronous | l2tp::FramingAsynchronous)
        .addU32(l2tp::avp::BearerCapabilities, 0)
        .addText(l2tp::avp::HostName, setup.hostName)
        .addText(l2tp::avp::VendorName, setup.vendorName, false)
        .addU16(l2tp::avp::AssignedTunnelId, setup.assignedTunnelId)
        .addU16(l2tp::avp::ReceiveWindowSize, setup.receiveWindow);
    // An unset optional leaves the AVP out altogether instead of sending an empty one.
    if (setup.challenge)
        message.add(l2tp::avp::Challenge, *setup.challenge);
    if (setup.challengeResponse)
        message.add(l2tp::avp::ChallengeResponse, *setup.challengeResponse);
    return message;
}

} // namespace

L2tpMessage makeSccrq(const TunnelSetup& setup) {
    // Works on a copy so that a response left in the caller's setup never goes out in the request,
    // which has no challenge to answer.
    TunnelSetup request = setup;
    request.challengeResponse.reset();
    return tunnelSetupMessage(l2tp::Sccrq, request);
}

L2tpMessage makeSccrp(const TunnelSetup& setup) {
    return tunnelSetupMessage(l2tp::Sccrp, setup);
}

L2tpMessage makeScccn(std::optional<Bytes> challengeResponse) {
    L2tpMessage message = l2tpMessage(l2tp::Scccn);
    if (challengeResponse)
        message.add(l2tp::avp::ChallengeResponse, *challengeResponse);
    return message;
}

L2tpMessage makeStopCcn(std::uint16_t assignedTunnelId, const L2tpResult& result) {
    L2tpMessage message = l2tpMessage(l2tp::StopCcn);
    // The id is the sender's own, the one the peer was told during setup, not the peer's id from
    // the header.
    message.addU16(l2tp::avp::AssignedTunnelId, assignedTunnelId)
        .add(l2tp::avp::ResultCode, resultCodeValue(result));
    return message;
}

L2tpMessage makeHello() {
    return l2tpMessage(l2tp::Hello);
}

L2tpMessage makeIcrq(std::uint16_t assignedSessionId, std::uint32_t callSerialNumber) {
    L2tpMessage message = l2tpMessage(l2tp::Icrq);
    // This is the id the peer must put in the header of messages for this call; ICRP assigns the
    // one for the other direction.
    message.addU16(l2tp::avp::AssignedSessionId, assignedSessionId)
        .addU32(l2tp::avp::CallSerialNumber, callSerialNumber);
    return message;
}

L2tpMessage makeIcrp(std::uint16_t assignedSessionId) {
    L2tpMessage message = l2tpMessage(l2tp::Icrp);
    message.addU16(l2tp::avp::AssignedSessionId, assignedSessionId);
    return message;
}

L2tpMessage makeIccn(std::uint32_t txConnectSpeed, std::uint32_t framingType) {
    L2tpMessage message = l2tpMessage(l2tp::Iccn);
    message.addU32(l2tp::avp::TxConnectSpeed, txConnectSpeed)
        .addU32(l2tp::avp::FramingType, framingType);
    return message;
}

L2tpMessage makeCdn(std::uint16_t assignedSessionId, const L2tpResult& result) {
    L2tpMessage message = l2tpMessage(l2tp::Cdn);
    message.add(l2tp::avp::ResultCode, resultCodeValue(result))
        .addU16(l2tp::avp::AssignedSessionId, assignedSessionId);
    return message;
}

Decoded<TunnelSetup> parseTunnelSetup(const L2tpMessage& message) {
    const L2tpAvp* version = message.find(l2tp::avp::ProtocolVersion);
    if (!version || version->value.size() != 2)
        return DecodeError::Malformed;
    // Checked ahead of the other AVPs, so a peer with another version gets BadVersion even if the
    // rest is unusable too.
    if (version->value[0] != 1 || version->value[1] != 0)
        return DecodeError::BadVersion;
    TunnelSetup setup;
    const auto tunnelId = message.u16(l2tp::avp::AssignedTunnelId);
    // Zero stands for a tunnel not yet named, so it cannot be accepted as an assigned id.
    if (!tunnelId || *tunnelId == 0)
        return DecodeError::Malformed;
    setup.assignedTunnelId = *tunnelId;
    // The names are informative, so their absence is no error. A missing vendor name becomes
    // empty, replacing the struct's own default.
    setup.hostName = message.text(l2tp::avp::HostName).value_or(std::string());
    setup.vendorName = message.text(l2tp::avp::VendorName).value_or(std::string());
    // Absence keeps the default, but an AVP that is present must hold a usable number: a window of
    // 0 would leave no room to send anything.
    if (message.find(l2tp::avp::ReceiveWindowSize)) {
        const auto window = message.u16(l2tp::avp::ReceiveWindowSize);
        if (!window || *window == 0)
            return DecodeError::Malformed;
        setup.receiveWindow = *window;
    }
    if (const L2tpAvp* challenge = message.find(l2tp::avp::Challenge))
        setup.challenge = challenge->value;
    if (const L2tpAvp* response = message.find(l2tp::avp::ChallengeResponse))
        setup.challengeResponse = response->value;
    return setup;
}

Bytes tunnelChallengeResponse(std::uint16_t messageType, std::string_view secret,
                              ByteView challenge) {
    // The message type takes the place of the one-byte CHAP identifier: 2 for a response in SCCRP,
    // 3 for one in SCCCN.
    const Md5Digest digest =
        chapMd5Response(static_cast<std::uint8_t>(messageType), secret, challenge);
    return Bytes(digest.begin(), digest.end());
}

} // namespace vantor::tunnel
