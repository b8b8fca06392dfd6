#pragma once

#include "tunnel/base/carrier.h"
#include "tunnel/base/keepalive.h"
#include "tunnel/base/random_source.h"
#include "tunnel/l2tp/l2tp_control_channel.h"
#include "tunnel/l2tp/l2tp_messages.h"

#include <functional>

namespace vantor::tunnel {

// One L2TP tunnel carrying one call, as a dial-up link needs it, in either role: the caller
// (LAC) sends SCCRQ and ICRQ; the server (LNS) answers them. The control messages travel over
// a ControlChannel; data messages carry the PPP frames. Driven by datagrams and a stepped
// clock; the datagrams to send go to a sink.
enum class TunnelState {
    Idle,
    WaitTunnelReply,   // caller: SCCRQ sent
    WaitTunnelConnect, // server: SCCRP sent
    WaitCallRequest,   // server: tunnel up, no call yet
    WaitCallReply,     // caller: ICRQ sent
    WaitCallConnect,   // server: ICRP sent
    Established,       // the call is up: PPP frames flow
    Closing,           // our StopCCN is on its way
    Closed,
};

const char* tunnelStateName(TunnelState state);

struct L2tpTunnelConfig {
    bool server = false;
    std::string hostName = "vantor";
    ControlChannelLimits channel;
    // Silence after which a HELLO goes out; the control channel's retransmissions then tell
    // whether the peer is still there.
    Duration helloInterval = std::chrono::seconds(60);
    bool dataWithLength = true; // send data messages with the length field
    std::uint32_t connectSpeed = 100000000;
    RandomSource random = systemRandom();
};

class L2tpTunnel : public Carrier {
public:
    using DatagramSink = std::function<void(const Bytes& datagram)>;
    L2tpTunnel(L2tpTunnelConfig config, DatagramSink send);

    // Caller: sends SCCRQ. A server tunnel starts with the SCCRQ it receives.
    void start(TimePoint now) override;
    void receive(TimePoint now, ByteView datagram);
    // Hangs up: StopCCN for the tunnel, which clears the call with it.
    void close(TimePoint now) override;
    void tick(TimePoint now) override;
    Deadline nextDeadline() const override;

    // Sends one PPP frame in a data message; false when no call is up.
    bool sendFrame(ByteView frame) override;
    // In place, to the packet sink when one is set (the data path); else as above.
    bool sendFrame(PacketBuffer& frame) override;
    // Where data messages built in place go; control messages keep the datagram sink.
    void setPacketSink(DatagramWriter* sink) { packetSink_ = sink; }
    std::function<void(TunnelState state)> onState;

    TunnelState state() const { return state_; }
    bool isUp() const override { return state_ == TunnelState::Established; }
    bool isClosed() const override {
        return state_ == TunnelState::Closing || state_ == TunnelState::Closed;
    }
    // Why a tunnel that never carried a call ended (dial_error codes: 809 or 628); 0 otherwise.
    int error() const override { return error_; }
    // The call was up and the peer ended it or vanished.
    bool dropped() const override { return dropped_; }
    // Closed, and every message of ours acknowledged or given up on.
    bool finished() const override;
    std::uint16_t localTunnelId() const { return localTunnelId_; }
    std::uint16_t peerTunnelId() const { return channel_.peerTunnelId(); }
    std::uint16_t localSessionId() const { return localSessionId_; }
    std::uint16_t peerSessionId() const { return peerSessionId_; }

private:
    void handle(TimePoint now, const ReceivedControl& received);
    void handleTunnelSetup(TimePoint now, const L2tpMessage& message);
    void handleCallRequest(TimePoint now, const L2tpMessage& message);
    void peerEnded(TimePoint now);
    void abort(TimePoint now, std::uint16_t result, int error);
    void sendControl(TimePoint now, std::uint16_t sessionId, const L2tpMessage& message);
    void flush();
    void enter(TunnelState state);
    void callUp(TimePoint now);
    std::uint16_t randomId();

    L2tpTunnelConfig config_;
    DatagramSink send_;
    DatagramWriter* packetSink_ = nullptr;
    ControlChannel channel_;
    Keepalive hello_;
    TunnelState state_ = TunnelState::Idle;
    std::uint16_t localTunnelId_ = 0;
    std::uint16_t localSessionId_ = 0;
    std::uint16_t peerSessionId_ = 0;
    int error_ = 0;
    bool dropped_ = false;
    bool stopWhenNamed_ = false;
};

} // namespace vantor::tunnel
