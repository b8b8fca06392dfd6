#pragma once

#include "tunnel/base/random_source.h"
#include "tunnel/ppp/auth_protocol.h"
#include "tunnel/ppp/option_automaton.h"

#include <functional>

namespace vantor::tunnel {

namespace lcp {
inline constexpr std::uint8_t Mru = 1;
inline constexpr std::uint8_t Accm = 2;
inline constexpr std::uint8_t AuthenticationProtocol = 3;
inline constexpr std::uint8_t QualityProtocol = 4;
inline constexpr std::uint8_t MagicNumber = 5;
inline constexpr std::uint8_t ProtocolFieldCompression = 7;
inline constexpr std::uint8_t AddressControlCompression = 8;

// Below this an IPv4 datagram might not fit; a smaller MRU is Nak'ed up to it.
inline constexpr std::uint16_t MinimumMru = 576;
inline constexpr std::uint16_t DefaultMru = 1500;
} // namespace lcp

struct LcpConfig {
    std::uint16_t mru = 1400; // asked of the peer; 0 leaves the default of 1500 unasked
    bool magicNumber = true;
    AuthSet acceptedAuth; // being authenticated: what the peer may demand of us
    AuthSet requiredAuth; // authenticating: what we demand of the peer (none when empty)
    RandomSource random = systemRandom(); // magic numbers
};

// What both sides agreed on once LCP is opened.
struct LcpAgreement {
    std::uint16_t peerMru = lcp::DefaultMru; // the largest packet we may send
    std::uint16_t ownMru = lcp::DefaultMru;  // the largest packet the peer will send us
    std::uint32_t ownMagic = 0;              // 0 when the peer refused magic numbers
    std::uint32_t peerMagic = 0;
    AuthProtocol authByPeer = AuthProtocol::None; // how the peer authenticates us
    AuthProtocol authOfPeer = AuthProtocol::None; // how we authenticate the peer
};

// LCP's options (RFC 1661 section 6) and its codes beyond the automaton's: Echo, Discard and
// Protocol-Reject. On an L2TP link there is no asynchronous line, so ACCM is accepted with no
// effect, and PFC and ACFC are accepted because the frame decoder reads both forms anyway.
class LcpHandler : public OptionHandler {
public:
    explicit LcpHandler(LcpConfig config);

    const LcpAgreement& agreement() const { return agreement_; }
    // True when the authentication protocol is what the negotiation stuck on: no protocol suited
    // both sides, or the peer's last proposal was one we had to Nak.
    bool authDisagreed() const { return authDisagreed_ || authNaked_; }
    // The data of an Echo-Request: our magic number, as RFC 1661 section 5.8 asks.
    Bytes echoRequestData() const;

    // The peer refused a protocol other than LCP (RXJ+): that protocol must stop.
    std::function<void(std::uint16_t protocol)> onProtocolRejected;
    std::function<void(std::uint8_t identifier)> onEchoReply;

    void resetNegotiation() override;
    PppOptions buildRequest() override;
    RequestVerdict judgeRequest(const PppOptions& request, bool mayNak) override;
    bool requestAcked(const PppOptions& request) override;
    bool requestNaked(const PppOptions& suggestions) override;
    bool requestRejected(const PppOptions& rejected) override;
    ExtraCodeResult handleExtraCode(const ControlPacket& packet, bool opened) override;

private:
    std::uint32_t newMagic(std::uint32_t avoid);

    LcpConfig config_;
    LcpAgreement agreement_;
    bool authDisagreed_ = false;
    bool authNaked_ = false;
    bool requestMru_ = false;
    std::uint16_t ownMru_ = lcp::DefaultMru;
    bool requestMagic_ = false;
    std::uint32_t ownMagic_ = 0;
    std::vector<AuthProtocol> authCandidates_;
    std::size_t authIndex_ = 0;
};

} // namespace vantor::tunnel
