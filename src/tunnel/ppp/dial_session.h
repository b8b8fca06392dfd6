#pragma once

#include "tunnel/base/carrier.h"
#include "tunnel/ppp/ppp_link.h"

namespace vantor::tunnel {

// How far a dial has come. The dial-up port maps these to the connection states its callers
// know; Failed comes with a dial_error code.
enum class DialProgress {
    Idle,
    Connecting,     // the carrier is being set up (L2TP tunnel and call)
    CarrierUp,      // the carrier is up, PPP negotiates the link
    Authenticating, // the agreed authentication runs
    Authenticated,  // IPCP negotiates the addresses
    Connected,      // IPv4 flows
    Disconnected,   // a connected link went down, or we hung up
    Failed,         // the dial ended before it connected; see error()
};

const char* dialProgressName(DialProgress progress);

// IPv4 traffic through a connected link, counted as the packets' own bytes.
struct LinkStatistics {
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t packetsSent = 0;
    std::uint64_t packetsReceived = 0;
};

// A PPP link on a carrier, in either role, as one dial: it brings the link up when the
// carrier is up, tears the carrier down when the link ends, reports progress once in order,
// and decides the one error the dial ends with. The owner feeds network input to the carrier
// and then calls poll(); timers go through tick().
class DialSession {
public:
    DialSession(Carrier& carrier, PppLinkConfig config);
    DialSession(const DialSession&) = delete;
    DialSession& operator=(const DialSession&) = delete;

    void start(TimePoint now);
    void hangUp(TimePoint now);
    void poll(TimePoint now);
    void tick(TimePoint now);
    Deadline nextDeadline() const;

    bool sendIp(ByteView packet);
    std::function<void(ByteView packet)> onIpPacket;
    std::function<void(DialProgress progress)> onProgress;

    DialProgress progress() const { return progress_; }
    int error() const { return error_; }
    const LinkStatistics& statistics() const { return statistics_; }
    const PppLink& link() const { return link_; }
    // The dial is over and the carrier has finished its farewells: the session may go.
    bool finished() const;

private:
    void update(TimePoint now);
    void advance(DialProgress progress);
    void end(DialProgress progress, int error);
    bool isOver() const;

    Carrier& carrier_;
    PppLink link_;
    DialProgress progress_ = DialProgress::Idle;
    LinkStatistics statistics_;
    int error_ = 0;
    bool lowerUp_ = false;
    bool hungUp_ = false;
    bool closeCarrier_ = false;
};

} // namespace vantor::tunnel
