#pragma once

#include "tunnel/base/keepalive.h"
#include "tunnel/ppp/auth_exchange.h"
#include "tunnel/ppp/ccp.h"
#include "tunnel/ppp/ipcp.h"
#include "tunnel/ppp/lcp.h"

#include <functional>
#include <memory>

namespace vantor::tunnel {

// The phases of one PPP link (RFC 1661 section 3.2).
enum class PppPhase { Dead, Establish, Authenticate, Network, Opened, Terminate };

const char* pppPhaseName(PppPhase phase);

struct PppLinkConfig {
    LcpConfig lcp;   // acceptedAuth for a caller, requiredAuth for a server
    IpcpConfig ipcp; // the caller's or the server's side of the address negotiation
    CcpConfig ccp;   // encryption: none, optional or required MPPE
    AutomatonLimits limits;
    AuthLimits auth;
    Keepalive::Limits echo;
    Credentials credentials;         // what a caller authenticates with
    CredentialLookup lookup;         // how a server checks its callers
    CheckRunner checkRunner;         // where a server compares their passwords; empty: inline
    std::string hostName = "vantor"; // a server's name in CHAP challenges
    RandomSource random = systemRandom();
};

// Who takes a link's IPv4 packets on the packet path: a direct call where onIpPacket would be
// one std::function hop more per packet.
class IpPacketReceiver {
public:
    virtual ~IpPacketReceiver() = default;
    virtual void receiveIp(ByteView packet) = 0;
};

// One PPP link over a carrier that delivers whole frames (an L2TP session): LCP, then the
// authentication LCP agreed on, then IPCP, then IPv4 packets; LCP Echo notices a silent peer.
// With encryption asked for and MS-CHAPv2 used, CCP runs beside IPCP and the link opens only
// once both have settled, so no IPv4 packet ever goes out in the clear by accident: with MPPE
// agreed every IPv4 packet travels encrypted and a clear one from the peer is dropped.
// Both roles run here; which one is chosen by the configuration. Like the pieces it joins, it
// is driven by events and a stepped clock and never blocks.
class PppLink : private AutomatonObserver {
public:
    using FrameSink = std::function<void(const Bytes& frame)>;
    PppLink(PppLinkConfig config, FrameSink sendFrame);
    ~PppLink() override;
    PppLink(const PppLink&) = delete;
    PppLink& operator=(const PppLink&) = delete;

    void lowerUp(TimePoint now);   // the carrier is ready: start LCP
    void lowerDown(TimePoint now); // the carrier is gone
    void close(TimePoint now);     // hang up: terminate the link politely
    void receiveFrame(TimePoint now, ByteView frame);
    void tick(TimePoint now);
    Deadline nextDeadline() const;
    // Asks the peer at once, with LCP Echo-Requests a second apart, whether it is still there:
    // the path to it changed or the machine slept, and waiting for the keepalive would leave a
    // dead link up for minutes. Only on an open link; a check under way goes on.
    void checkPeer(TimePoint now);
    // Checks asked for and those the peer answered, since the link began.
    int peerChecks() const { return peerChecks_; }
    int peerChecksAnswered() const { return peerChecksAnswered_; }

    // Sends an IPv4 packet over an open link; false (and nothing sent) otherwise.
    bool sendIp(ByteView packet);
    // Turns an IPv4 packet into the PPP frame that carries it, in place (encrypted when MPPE
    // is up); the caller hands it to the carrier. False (the packet must not go) otherwise.
    bool frameIp(PacketBuffer& packet);
    // Received IPv4 packets: to the receiver when one is set, else to onIpPacket.
    std::function<void(ByteView packet)> onIpPacket;
    IpPacketReceiver* ipReceiver = nullptr;
    std::function<void(PppPhase phase)> onPhase;

    PppPhase phase() const { return phase_; }
    bool wasOpened() const { return wasOpened_; }
    // The dial error of a link that ended before it opened (dial_error codes); 0 otherwise.
    int error() const { return error_; }
    const LcpAgreement& lcpAgreement() const { return lcpHandler_.agreement(); }
    const IpcpAgreement& ipcpAgreement() const { return ipcpHandler_.agreement(); }
    // What each direction encrypts with once CCP is up; nothing agreed on a clear link.
    const CcpAgreement& ccpAgreement() const { return ccpHandler_.agreement(); }
    // Whether IPv4 packets travel encrypted both ways.
    bool encrypted() const { return encoder_ && decoder_; }
    // The name the peer authenticated as (server role).
    std::string peerName() const;

private:
    void sendControl(std::uint16_t protocol, const Bytes& packet) override;
    void layerUp(std::uint16_t protocol) override;
    void layerDown(std::uint16_t protocol) override;
    void layerFinished(std::uint16_t protocol, FinishCause cause) override;

    void startAuthentication();
    void checkAuthentication();
    void startNetwork();
    void startEncryption();
    void encryptionUp();
    void encryptionEnded();
    void openIfReady();
    void receiveEncrypted(ByteView payload);
    bool takesIp() const { return ipReceiver || onIpPacket; }
    void deliverIp(ByteView packet) {
        if (ipReceiver)
            ipReceiver->receiveIp(packet);
        else
            onIpPacket(packet);
    }
    std::optional<MppeMasterKey> linkMasterKey(bool& isServer) const;
    void fail(int error);
    void enter(PppPhase phase);
    void runDeferred();
    void rejectProtocol(std::uint16_t protocol, ByteView frame);

    PppLinkConfig config_;
    FrameSink sendFrame_;
    LcpHandler lcpHandler_;
    IpcpHandler ipcpHandler_;
    OptionAutomaton lcp_;
    OptionAutomaton ipcp_;
    CcpHandler ccpHandler_;
    OptionAutomaton ccp_;
    std::unique_ptr<MppeEncoder> encoder_;
    std::unique_ptr<MppeDecoder> decoder_;
    // Where decrypted packets land, made with the decoder: none of them allocates.
    std::unique_ptr<std::uint8_t[]> clearText_;
    bool ccpRunning_ = false; // CCP negotiates on this link
    bool ccpSettled_ = false; // CCP opened, or (optional encryption) gave up: IPv4 may flow
    // MPPE was agreed in that direction: it never falls back to clear text.
    bool sendAgreed_ = false;
    bool receiveAgreed_ = false;
    bool ipcpUp_ = false;
    std::optional<TimePoint> lastResetRequest_;
    std::unique_ptr<AuthExchange> authenticatee_;
    std::unique_ptr<AuthExchange> authenticator_;
    Keepalive echo_;
    PppPhase phase_ = PppPhase::Dead;
    PppPhase phaseAtLcpDown_ = PppPhase::Dead;
    TimePoint now_{};
    bool wasOpened_ = false;
    bool closeRequested_ = false;
    bool peerGone_ = false; // the keepalive gave the peer up: the link ends without farewells
    int error_ = 0;
    int peerChecks_ = 0;
    int peerChecksAnswered_ = 0;
};

} // namespace vantor::tunnel
