#pragma once

#include "tunnel/crypto/mppe.h"
#include "tunnel/ppp/option_automaton.h"

#include <functional>
#include <string>

namespace vantor::tunnel {

namespace ccp {
inline constexpr std::uint8_t Mppe = 18; // RFC 3078 section 2
inline constexpr std::uint8_t ResetRequest = 14;
inline constexpr std::uint8_t ResetAck = 15;
} // namespace ccp

// The Supported Bits of the MPPE option, as one 32-bit number.
namespace mppe_bits {
inline constexpr std::uint32_t Stateless = 0x01000000; // H
inline constexpr std::uint32_t Bits56 = 0x00000080;    // M, never offered here
inline constexpr std::uint32_t Bits128 = 0x00000040;   // S
inline constexpr std::uint32_t Bits40 = 0x00000020;    // L
inline constexpr std::uint32_t Obsolete = 0x00000010;  // D
inline constexpr std::uint32_t Mppc = 0x00000001;      // C, compression, never offered here
} // namespace mppe_bits

// Whether a link encrypts: not at all, when the peer agrees (40 or 128 bits), only with
// 128-bit MPPE (Require: the link fails without it), or only with MPPE of either strength
// (RequireAny).
enum class EncryptionPolicy { None, Optional, Require, RequireAny };

// Whether the link must not run without MPPE.
constexpr bool encryptionRequired(EncryptionPolicy policy) {
    return policy == EncryptionPolicy::Require || policy == EncryptionPolicy::RequireAny;
}

struct CcpConfig {
    EncryptionPolicy policy = EncryptionPolicy::None;
    bool allowStateless = true; // preferred when both are allowed: what the common servers use
    bool allowStateful = true;
};

// What each direction agreed on; nothing for a direction that runs clear.
struct CcpAgreement {
    std::optional<MppeOptions> send;
    std::optional<MppeOptions> receive;
};

// CCP (RFC 1962) with MPPE as its only option. Compression is never offered, and any other
// option of the peer is rejected. Each side asks for all it accepts; a choice between several
// is Nak'ed down to one: the strongest common strength, stateless when both allow it.
class CcpHandler : public OptionHandler {
public:
    explicit CcpHandler(CcpConfig config);

    const CcpAgreement& agreement() const { return agreement_; }
    // The bits this side accepts (strengths and mode).
    std::uint32_t acceptedBits() const;

    // The peer lost packets and asks us to flush (answered with a Reset-Ack by the automaton).
    std::function<void()> onResetRequest;

    void resetNegotiation() override;
    PppOptions buildRequest() override;
    RequestVerdict judgeRequest(const PppOptions& request, bool mayNak) override;
    bool requestAcked(const PppOptions& request) override;
    bool requestNaked(const PppOptions& suggestions) override;
    bool requestRejected(const PppOptions& rejected) override;
    ExtraCodeResult handleExtraCode(const ControlPacket& packet, bool opened) override;

private:
    // One strength and one mode from the peer's bits, or nothing when no strength suits us.
    std::optional<std::uint32_t> choose(std::uint32_t offered) const;

    CcpConfig config_;
    CcpAgreement agreement_;
    std::uint32_t requestBits_ = 0;
};

// How a link's encryption is named to people: "none", or "mppe-128-stateless" and the like;
// when the two directions differ, the sending one, a slash, and the receiving one.
std::string encryptionName(const CcpAgreement& agreement);

// The MPPE options a set of bits names: the strongest strength in it and its mode.
std::optional<MppeOptions> mppeOptionsFromBits(std::uint32_t bits);

} // namespace vantor::tunnel
