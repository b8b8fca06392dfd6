#pragma once

#include "tunnel/base/carrier.h"
#include "tunnel/base/dial_error.h"
#include "tunnel/pptp/gre.h"
#include "tunnel/pptp/pptp_control.h"

#include <optional>

namespace vantor::tunnel {

struct PptpCallConfig {
    PptpControlConfig control;
    GreChannel::Limits gre;
    Duration connectTimeout = std::chrono::seconds(10); // caller: for the TCP connection
    // The call is up, but no PPP frame has come over GRE this long: GRE does not get through
    // (a firewall that passes TCP 1723 but not protocol 47, typically). Well below the time LCP
    // takes to give up, so the dial ends with the error that names the cause.
    Duration firstFrameLimit = std::chrono::seconds(10);
};

// One PPTP call as the carrier of a PPP link, in either role, without sockets: the control
// connection's bytes and the GRE packets go in and come out through sinks, so the owner decides
// which sockets carry them. The carrier is up while the call is; frames travel in GRE numbered
// by a GreChannel. The caller's start() waits for the TCP connection (tcpConnected()).
class PptpCall : public Carrier {
public:
    using ByteSink = std::function<void(const Bytes& bytes)>;
    PptpCall(PptpCallConfig config, ByteSink sendControl, ByteSink sendGre);

    void start(TimePoint now) override;
    void close(TimePoint now) override;
    void tick(TimePoint now) override;
    Deadline nextDeadline() const override;
    bool sendFrame(ByteView frame) override;
    // In place, to the packet sink when one is set (the data path); else as above.
    bool sendFrame(PacketBuffer& frame) override;
    // Where GRE packets of frames built in place go; acknowledgements keep the GRE sink.
    void setPacketSink(DatagramWriter* sink) { packetSink_ = sink; }

    bool isUp() const override;
    bool isClosed() const override;
    bool finished() const override { return control_.isClosed(); }
    // A call that came up and ended before any PPP arrived over GRE failed for want of GRE,
    // whichever side gave up first (our wait for the first frame, or the peer's own PPP).
    int error() const override {
        if (error_ != 0)
            return error_;
        if (wasUp_ && !heardPpp_ && (control_.error() != 0 || isClosed()))
            return dial_error::NoPppOverCarrier;
        return control_.error();
    }
    bool dropped() const override { return control_.dropped(); }

    // The TCP connection is made (the caller's connect finished; a server's was accepted).
    void tcpConnected(TimePoint now);
    // The TCP connection could not be made: 800.
    void tcpFailed(TimePoint now);
    // The peer closed the TCP connection.
    void tcpClosed(TimePoint now);
    void receiveControl(TimePoint now, ByteView bytes);
    // A GRE packet from the call's peer (the owner has checked its source address).
    void receiveGre(TimePoint now, const GrePacket& packet);

    // The key the peer's GRE packets carry; 0 until the call is set up.
    std::uint16_t localCallId() const { return control_.localCallId(); }
    const PptpControlConnection& control() const { return control_; }
    // Whether any PPP frame arrived over GRE.
    bool heardPpp() const { return heardPpp_; }

private:
    void update(TimePoint now);

    PptpCallConfig config_;
    ByteSink sendGre_;
    DatagramWriter* packetSink_ = nullptr;
    PptpControlConnection control_;
    std::optional<GreChannel> channel_;
    bool started_ = false;
    bool tcpUp_ = false;
    bool wasUp_ = false;
    Deadline connectDeadline_;
    Deadline firstFrameDeadline_;
    int error_ = 0;
    bool heardPpp_ = false;
};

} // namespace vantor::tunnel
