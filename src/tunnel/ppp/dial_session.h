#pragma once

#include "tunnel/base/carrier.h"
#include "tunnel/ppp/ppp_link.h"

#include <atomic>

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
// The dial has ended, one way or the other: nothing more will be reported.
inline bool dialIsOver(DialProgress progress) {
    return progress == DialProgress::Disconnected || progress == DialProgress::Failed;
}

// IPv4 traffic through a connected link, counted as the packets' own bytes.
struct LinkStatistics {
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t packetsSent = 0;
    std::uint64_t packetsReceived = 0;
};

// The counts of a link as its engine's thread keeps them and any thread reads them, with no
// lock on the packet path: only that thread writes (a plain load and store, no locked
// instruction), and a count is stored before the packet it counts moves on, so whoever sees
// the packet and then reads finds it counted.
class LinkCounters {
public:
    void sent(std::size_t bytes) {
        add(packetsSent_, 1);
        add(bytesSent_, bytes);
    }
    void received(std::size_t bytes) {
        add(packetsReceived_, 1);
        add(bytesReceived_, bytes);
    }
    LinkStatistics snapshot() const {
        LinkStatistics s;
        s.bytesSent = bytesSent_.load(std::memory_order_acquire);
        s.bytesReceived = bytesReceived_.load(std::memory_order_acquire);
        s.packetsSent = packetsSent_.load(std::memory_order_acquire);
        s.packetsReceived = packetsReceived_.load(std::memory_order_acquire);
        return s;
    }
    void reset() {
        for (auto* counter : {&bytesSent_, &bytesReceived_, &packetsSent_, &packetsReceived_})
            counter->store(0, std::memory_order_release);
    }

private:
    static void add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
        counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_release);
    }
    std::atomic<std::uint64_t> bytesSent_{0};
    std::atomic<std::uint64_t> bytesReceived_{0};
    std::atomic<std::uint64_t> packetsSent_{0};
    std::atomic<std::uint64_t> packetsReceived_{0};
};

// A PPP link on a carrier, in either role, as one dial: it brings the link up when the
// carrier is up, tears the carrier down when the link ends, reports progress once in order,
// and decides the one error the dial ends with. The owner feeds network input to the carrier
// and then calls poll(); timers go through tick().
class DialSession : private FrameReceiver, private IpPacketReceiver {
public:
    DialSession(Carrier& carrier, PppLinkConfig config);
    DialSession(const DialSession&) = delete;
    DialSession& operator=(const DialSession&) = delete;

    void start(TimePoint now);
    void hangUp(TimePoint now);
    void poll(TimePoint now);
    void tick(TimePoint now);
    Deadline nextDeadline() const;
    // Makes a connected link ask its peer at once whether it is still there (PppLink::checkPeer).
    void checkPeer(TimePoint now);

    bool sendIp(ByteView packet);
    // The same in place: the packet becomes the frame and then the carrier's datagram.
    bool sendIp(PacketBuffer& packet);
    // Received IPv4 packets: to the receiver when one is set, else to onIpPacket.
    std::function<void(ByteView packet)> onIpPacket;
    IpPacketReceiver* ipReceiver = nullptr;
    std::function<void(DialProgress progress)> onProgress;

    DialProgress progress() const { return progress_; }
    int error() const { return error_; }
    LinkStatistics statistics() const { return counters_->snapshot(); }
    // Counts into counters that outlive the session (the engine's, which other threads read).
    void countInto(LinkCounters& counters) { counters_ = &counters; }
    const PppLink& link() const { return link_; }
    // The dial is over and the carrier has finished its farewells: the session may go.
    bool finished() const;

private:
    void receiveFrame(TimePoint now, ByteView frame) override;
    void receiveIp(ByteView packet) override;
    void update(TimePoint now);
    void advance(DialProgress progress);
    void end(DialProgress progress, int error);
    bool isOver() const;

    Carrier& carrier_;
    PppLink link_;
    DialProgress progress_ = DialProgress::Idle;
    LinkCounters ownCounters_;
    LinkCounters* counters_ = &ownCounters_;
    int error_ = 0;
    bool lowerUp_ = false;
    bool hungUp_ = false;
    bool closeCarrier_ = false;
};

} // namespace vantor::tunnel
