#pragma once

#include "tunnel/ppp/option_automaton.h"

#include <functional>

namespace vantor::tunnel {

namespace ipcp {
inline constexpr std::uint8_t IpAddresses = 1; // obsolete two-address form, always refused
inline constexpr std::uint8_t IpCompressionProtocol = 2;
inline constexpr std::uint8_t IpAddress = 3;
inline constexpr std::uint8_t PrimaryDns = 129;
inline constexpr std::uint8_t PrimaryNbns = 130;
inline constexpr std::uint8_t SecondaryDns = 131;
inline constexpr std::uint8_t SecondaryNbns = 132;
} // namespace ipcp

// IPv4 addresses are held as host-order numbers: 0xC0A80001 is 192.168.0.1.
using Ipv4 = std::uint32_t;

// One configuration serves both roles. The caller leaves ownAddress 0 and asks for DNS
// servers; the server sets its own address, the address it assigns and the DNS servers it
// hands out.
struct IpcpConfig {
    Ipv4 ownAddress = 0;     // 0: ask the peer for one (RFC 1332 section 3.3)
    bool requestDns = false; // ask the peer for DNS servers (RFC 1877)
    Ipv4 assignAddress = 0;  // the address the peer must use; 0: accept the peer's own
    // A server without assignAddress draws the one to assign when the peer first asks for an
    // address, so a peer that never gets this far holds none; 0 when none is left.
    std::function<Ipv4()> drawAddress;
    Ipv4 primaryDns = 0; // given to a peer that asks; 0: refuse the option
    Ipv4 secondaryDns = 0;
};

struct IpcpAgreement {
    Ipv4 ownAddress = 0;
    Ipv4 peerAddress = 0; // 0 when the peer did not name its own address
    Ipv4 primaryDns = 0;  // what the peer gave us
    Ipv4 secondaryDns = 0;
};

// IPCP's options (RFC 1332, RFC 1877). Van Jacobson header compression is refused: the
// engine does not implement it, and the link works without it.
class IpcpHandler : public OptionHandler {
public:
    explicit IpcpHandler(IpcpConfig config);

    const IpcpAgreement& agreement() const { return agreement_; }

    void resetNegotiation() override;
    PppOptions buildRequest() override;
    RequestVerdict judgeRequest(const PppOptions& request, bool mayNak) override;
    bool requestAcked(const PppOptions& request) override;
    bool requestNaked(const PppOptions& suggestions) override;
    bool requestRejected(const PppOptions& rejected) override;

private:
    IpcpConfig config_;
    bool drawn_ = false;
    IpcpAgreement agreement_;
    Ipv4 requestedAddress_ = 0;
    bool requestAddress_ = true;
    bool requestPrimaryDns_ = false;
    bool requestSecondaryDns_ = false;
    Ipv4 requestedPrimaryDns_ = 0;
    Ipv4 requestedSecondaryDns_ = 0;
};

} // namespace vantor::tunnel
