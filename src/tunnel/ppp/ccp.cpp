#include "tunnel/ppp/ccp.h"

namespace vantor::tunnel {

namespace {

constexpr std::uint32_t strengthBits = mppe_bits::Bits128 | mppe_bits::Bits40;

std::optional<std::uint32_t> mppeBitsOf(const PppOption& option) {
    if (option.type != ccp::Mppe)
        return std::nullopt;
    return optionU32(option);
}

} // namespace

std::optional<MppeOptions> mppeOptionsFromBits(std::uint32_t bits) {
    MppeOptions options;
    options.stateless = bits & mppe_bits::Stateless;
    if (bits & mppe_bits::Bits128)
        options.strength = MppeStrength::Bits128;
    else if (bits & mppe_bits::Bits40)
        options.strength = MppeStrength::Bits40;
    else
        return std::nullopt;
    return options;
}

namespace {
std::string directionName(const std::optional<MppeOptions>& options) {
    if (!options)
        return "none";
    return std::string("mppe-") + (options->strength == MppeStrength::Bits128 ? "128" : "40") +
           (options->stateless ? "-stateless" : "-stateful");
}
} // namespace

std::string encryptionName(const CcpAgreement& agreement) {
    const std::string send = directionName(agreement.send);
    const std::string receive = directionName(agreement.receive);
    return send == receive ? send : send + "/" + receive;
}

CcpHandler::CcpHandler(CcpConfig config) : config_(config) {
    resetNegotiation();
}

std::uint32_t CcpHandler::acceptedBits() const {
    std::uint32_t bits = 0;
    switch (config_.policy) {
    case EncryptionPolicy::None:
        return 0;
    case EncryptionPolicy::Optional:
    case EncryptionPolicy::RequireAny:
        bits = mppe_bits::Bits128 | mppe_bits::Bits40;
        break;
    case EncryptionPolicy::Require:
        bits = mppe_bits::Bits128;
        break;
    }
    if (config_.allowStateless)
        bits |= mppe_bits::Stateless;
    return bits;
}

std::optional<std::uint32_t> CcpHandler::choose(std::uint32_t offered) const {
    const std::uint32_t common = offered & acceptedBits() & strengthBits;
    if (common == 0)
        return std::nullopt;
    std::uint32_t choice = (common & mppe_bits::Bits128) ? mppe_bits::Bits128 : mppe_bits::Bits40;
    const bool stateless =
        (offered & mppe_bits::Stateless) ? config_.allowStateless : !config_.allowStateful;
    if (stateless)
        choice |= mppe_bits::Stateless;
    return choice;
}

void CcpHandler::resetNegotiation() {
    agreement_ = {};
    requestBits_ = acceptedBits();
    if (!config_.allowStateful)
        requestBits_ |= mppe_bits::Stateless;
}

PppOptions CcpHandler::buildRequest() {
    if (requestBits_ == 0)
        return {};
    return {makeOptionU32(ccp::Mppe, requestBits_)};
}

RequestVerdict CcpHandler::judgeRequest(const PppOptions& request, bool mayNak) {
    PppOptions rejects;
    std::optional<PppOption> nak;
    std::optional<MppeOptions> receive;
    for (const PppOption& option : request) {
        const auto bits = mppeBitsOf(option);
        if (!bits) {
            rejects.push_back(option); // compression, or a malformed MPPE option
            continue;
        }
        const auto choice = choose(*bits);
        if (choice && *choice == *bits) {
            receive = mppeOptionsFromBits(*bits);
        } else if (mayNak) {
            // Tell the peer what we take: one strength and mode, or all we accept.
            nak = makeOptionU32(ccp::Mppe, choice.value_or(acceptedBits()));
        } else {
            rejects.push_back(option);
        }
    }
    if (!rejects.empty())
        return {RequestVerdict::Reject, rejects};
    if (nak)
        return {RequestVerdict::Nak, {*nak}};
    agreement_.receive = receive;
    return {RequestVerdict::Ack, {}};
}

bool CcpHandler::requestAcked(const PppOptions& request) {
    agreement_.send.reset();
    for (const PppOption& option : request) {
        if (const auto bits = mppeBitsOf(option))
            agreement_.send = mppeOptionsFromBits(*bits);
    }
    // A CCP without MPPE would carry nothing this engine uses.
    return agreement_.send.has_value();
}

bool CcpHandler::requestNaked(const PppOptions& suggestions) {
    for (const PppOption& option : suggestions) {
        const auto bits = mppeBitsOf(option);
        if (!bits)
            continue;
        const auto choice = choose(*bits);
        if (!choice)
            return false; // the peer wants only what we refuse
        requestBits_ = *choice;
    }
    return true;
}

bool CcpHandler::requestRejected(const PppOptions& rejected) {
    for (const PppOption& option : rejected) {
        if (option.type == ccp::Mppe)
            return false;
    }
    return true;
}

ExtraCodeResult CcpHandler::handleExtraCode(const ControlPacket& packet, bool opened) {
    switch (packet.code) {
    case ccp::ResetRequest:
        if (!opened)
            return {ExtraCodeResult::Handled, std::nullopt};
        if (onResetRequest)
            onResetRequest();
        return {ExtraCodeResult::Handled, ExtraCodeReply{ccp::ResetAck, {}}};
    case ccp::ResetAck:
        return {ExtraCodeResult::Handled, std::nullopt};
    default:
        return {};
    }
}

} // namespace vantor::tunnel
