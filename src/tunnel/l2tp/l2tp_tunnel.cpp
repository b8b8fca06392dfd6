/*
 * Runs one tunnel and its single call as a state machine for both roles. Received datagrams are
 * decoded; data frames go straight up, while control packets pass through the channel, which hands
 * back messages in order for the handlers. These move the state and queue answers, which are
 * flushed to the sink. A caller goes from Idle through WaitTunnelReply and WaitCallReply to
 * Established, a server through WaitTunnelConnect, WaitCallRequest and WaitCallConnect.
 * Retransmissions, HELLOs and give-up happen only in tick, so it must be called as nextDeadline
 * falls due.
 */
#include "tunnel/l2tp/l2tp_tunnel.h"

#include "tunnel/base/dial_error.h"
#include "tunnel/l2tp/l2tp_header.h"

#include <limits>

namespace vantor::tunnel {

const char* tunnelStateName(TunnelState state) {
    switch (state) {
    case TunnelState::Idle:
        return "idle";
    case TunnelState::WaitTunnelReply:
        return "wait-tunnel-reply";
    case TunnelState::WaitTunnelConnect:
        return "wait-tunnel-connect";
    case TunnelState::WaitCallRequest:
        return "wait-call-request";
    case TunnelState::WaitCallReply:
        return "wait-call-reply";
    case TunnelState::WaitCallConnect:
        return "wait-call-connect";
    case TunnelState::Established:
        return "established";
    case TunnelState::Closing:
        return "closing";
    case TunnelState::Closed:
        return "closed";
    }
    return "?";
}

// The channel and the keepalive are set up from config_, not from the moved-from parameter, which
// relies on config_ being declared before them. The keepalive only prompts a HELLO: tick acts on
// no result but Probe, and a silent peer is found when the channel runs out of retransmissions.
L2tpTunnel::L2tpTunnel(L2tpTunnelConfig config, DatagramSink send)
    : config_(std::move(config)), send_(std::move(send)), channel_(config_.channel),
      hello_({config_.helloInterval, std::numeric_limits<int>::max()}) {
    localTunnelId_ = randomId();
}

std::uint16_t L2tpTunnel::randomId() {
    // Random ids keep a restarted dial from being mistaken for the tunnel it replaces.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Zero is drawn again because it means that no id has been assigned.
        const std::uint16_t id = randomU16(config_.random);
        if (id != 0)
            return id;
    }
    return 1; // a source stuck at zero must not hang the dial
}

void L2tpTunnel::start(TimePoint now) {
    if (config_.server || state_ != TunnelState::Idle)
        return;
    TunnelSetup setup;
    setup.hostName = config_.hostName;
    setup.assignedTunnelId = localTunnelId_;
    setup.receiveWindow = config_.channel.receiveWindow;
    // The state changes before the request goes out, so a reply delivered from within the sink
    // already finds the tunnel waiting for it.
    enter(TunnelState::WaitTunnelReply);
    sendControl(now, 0, makeSccrq(setup));
}

void L2tpTunnel::receive(TimePoint now, ByteView datagram) {
    const auto packet = decodeL2tp(datagram);
    if (!packet)
        return;
    hello_.heard(now);
    if (!packet->header.control) {
        // Frames for another session, or before the call is up, are dropped without an answer.
        // Data messages bypass the channel, so there is nothing to flush.
        if (state_ == TunnelState::Established && packet->header.sessionId == localSessionId_)
            deliverFrame(now, packet->payload);
        return;
    }
    for (const ReceivedControl& received : channel_.receive(now, *packet))
        handle(now, received);
    // The acknowledgement of our StopCCN completes a close.
    if (state_ == TunnelState::Closing && channel_.idle() && !stopWhenNamed_)
        enter(TunnelState::Closed);
    // Needed even when no handler sent anything, since the channel may have queued a bare
    // acknowledgement.
    flush();
}

void L2tpTunnel::handle(TimePoint now, const ReceivedControl& received) {
    // One packet can release several held messages; those that follow a StopCCN in the same batch
    // end here.
    if (state_ == TunnelState::Closed)
        return;
    if (received.malformed || received.message.unknownMandatoryAvp()) {
        abort(now, l2tp::stop_result::GeneralError, dial_error::PeerDisconnected);
        return;
    }
    const L2tpMessage& message = received.message;
    switch (message.messageType()) {
    case l2tp::Sccrq:
    case l2tp::Sccrp:
        handleTunnelSetup(now, message);
        break;
    case l2tp::Scccn:
        if (config_.server && state_ == TunnelState::WaitTunnelConnect)
            enter(TunnelState::WaitCallRequest);
        break;
    case l2tp::Icrq:
        handleCallRequest(now, message);
        break;
    case l2tp::Icrp:
        if (!config_.server && state_ == TunnelState::WaitCallReply) {
            const auto session = message.u16(l2tp::avp::AssignedSessionId);
            if (!session || *session == 0) {
                abort(now, l2tp::stop_result::GeneralError, dial_error::PeerDisconnected);
                return;
            }
            peerSessionId_ = *session;
            // The peer's session id is stored first because it goes into this header. ICCN leaves
            // before the state changes, so frames sent from onState follow it.
            sendControl(now, peerSessionId_, makeIccn(config_.connectSpeed));
            callUp(now);
        }
        break;
    case l2tp::Iccn:
        if (config_.server && state_ == TunnelState::WaitCallConnect)
            callUp(now);
        break;
    case l2tp::Cdn:
        // Before a call exists localSessionId_ is 0, which is also the session id of tunnel-level
        // messages; without the second test, a CDN with id 0 would match.
        if (received.sessionId == localSessionId_ && localSessionId_ != 0) {
            // Our only call is gone; the tunnel has nothing left to carry.
            peerEnded(now);
            close(now);
        }
        break;
    case l2tp::StopCcn:
        // Must run before the state changes, because it looks at the old state to tell a dropped
        // call from a failed setup.
        peerEnded(now);
        enter(TunnelState::Closed);
        break;
    case l2tp::Hello:
    default:
        // HELLO needs only the acknowledgement the channel sends; other calls are not ours.
        break;
    }
}

void L2tpTunnel::handleTunnelSetup(TimePoint now, const L2tpMessage& message) {
    // A late SCCRP after close() gave up waiting. It supplies the id that the StopCCN's header
    // needs, and clearing the flag lets the acknowledgement of that StopCCN complete the close.
    if (!config_.server && stopWhenNamed_ && message.messageType() == l2tp::Sccrp) {
        stopWhenNamed_ = false;
        if (const auto tunnel = message.u16(l2tp::avp::AssignedTunnelId))
            channel_.setPeerTunnelId(*tunnel);
        sendControl(
            now, 0,
            makeStopCcn(localTunnelId_, {l2tp::stop_result::ClearConnection, std::nullopt, {}}));
        return;
    }
    const bool expected =
        config_.server
            ? message.messageType() == l2tp::Sccrq && state_ == TunnelState::Idle
            : message.messageType() == l2tp::Sccrp && state_ == TunnelState::WaitTunnelReply;
    // A repeated setup message, or one meant for the other role, is ignored and leaves the state
    // alone.
    if (!expected)
        return;
    const auto setup = parseTunnelSetup(message);
    if (!setup) {
        // A peer announcing version 2.0 is told UnsupportedVersion (5); a missing or zero tunnel
        // id gives GeneralError (2).
        abort(now,
              setup.error() == DecodeError::BadVersion ? l2tp::stop_result::UnsupportedVersion
                                                       : l2tp::stop_result::GeneralError,
              dial_error::PeerDisconnected);
        return;
    }
    // Id and window must be set before anything below is sent, as the channel uses both for
    // outgoing messages.
    channel_.setPeerTunnelId(setup->assignedTunnelId);
    channel_.setPeerReceiveWindow(setup->receiveWindow);
    if (config_.server) {
        TunnelSetup reply;
        reply.hostName = config_.hostName;
        reply.assignedTunnelId = localTunnelId_;
        reply.receiveWindow = config_.channel.receiveWindow;
        enter(TunnelState::WaitTunnelConnect);
        sendControl(now, 0, makeSccrp(reply));
        return;
    }
    // ICRQ follows without waiting for an answer to SCCCN, since the channel keeps the order. Both
    // use session id 0 because the peer assigns its own only in ICRP.
    sendControl(now, 0, makeScccn());
    localSessionId_ = randomId();
    enter(TunnelState::WaitCallReply);
    sendControl(now, 0, makeIcrq(localSessionId_, randomU32(config_.random)));
}

void L2tpTunnel::handleCallRequest(TimePoint now, const L2tpMessage& message) {
    // The state moves on with the first ICRQ, so a further one is ignored and the tunnel keeps to
    // a single call.
    if (!config_.server || state_ != TunnelState::WaitCallRequest)
        return;
    const auto session = message.u16(l2tp::avp::AssignedSessionId);
    if (!session || *session == 0) {
        abort(now, l2tp::stop_result::GeneralError, dial_error::PeerDisconnected);
        return;
    }
    peerSessionId_ = *session;
    localSessionId_ = randomId();
    enter(TunnelState::WaitCallConnect);
    sendControl(now, peerSessionId_, makeIcrp(localSessionId_));
}

void L2tpTunnel::callUp(TimePoint now) {
    // The silence timer runs only while the call is up; during setup the channel's retransmissions
    // watch the peer.
    hello_.start(now);
    enter(TunnelState::Established);
}

void L2tpTunnel::peerEnded(TimePoint) {
    hello_.stop();
    // A call that was up counts as dropped and sets no error. Before that the first error recorded
    // stays, and a peer that ends a tunnel we are already closing causes none.
    if (state_ == TunnelState::Established)
        dropped_ = true;
    else if (error_ == 0 && state_ != TunnelState::Closing)
        error_ = dial_error::PeerDisconnected;
}

void L2tpTunnel::abort(TimePoint now, std::uint16_t result, int error) {
    // The outcome is recorded before entering Closing, which would hide whether the call had been
    // up. The result code goes to the peer, the error to our own caller.
    if (state_ == TunnelState::Established)
        dropped_ = true;
    else if (error_ == 0)
        error_ = error;
    hello_.stop();
    enter(TunnelState::Closing);
    sendControl(now, 0, makeStopCcn(localTunnelId_, {result, std::nullopt, {}}));
}

void L2tpTunnel::close(TimePoint now) {
    switch (state_) {
    case TunnelState::Idle:
    case TunnelState::Closed:
    case TunnelState::Closing:
        return;
    case TunnelState::WaitTunnelReply:
        // The peer has not named its tunnel yet, so there is nothing to stop; if its SCCRP
        // still comes, the tunnel is stopped then, never left half open on the server.
        stopWhenNamed_ = true;
        enter(TunnelState::Closing);
        return;
    // The remaining states all come after the peer's setup message was read, so its tunnel id is
    // known.
    default:
        break;
    }
    hello_.stop();
    // StopCCN alone clears the tunnel's call (RFC 2661, 5.7): a CDN before it would only be
    // one more message the StopCCN waits behind when the peer misses it.
    enter(TunnelState::Closing);
    sendControl(
        now, 0,
        makeStopCcn(localTunnelId_, {l2tp::stop_result::ClearConnection, std::nullopt, {}}));
}

void L2tpTunnel::tick(TimePoint now) {
    // The channel goes first so that a give-up in this step is acted on at once. Without any reply
    // to SCCRQ the error is NoTunnelAnswer, later in the setup PeerDisconnected.
    channel_.tick(now);
    if (channel_.failed() && state_ != TunnelState::Closed) {
        // No acknowledgement after every retransmission: the peer is gone.
        if (state_ == TunnelState::Established)
            dropped_ = true;
        else if (error_ == 0 && state_ != TunnelState::Closing)
            error_ = state_ == TunnelState::WaitTunnelReply ? dial_error::NoTunnelAnswer
                                                            : dial_error::PeerDisconnected;
        hello_.stop();
        enter(TunnelState::Closed);
    }
    // An idle channel normally means our StopCCN was acknowledged. While stopWhenNamed_ is set
    // none has been sent, and idle says only that the SCCRQ arrived.
    if (state_ == TunnelState::Closing && channel_.idle() && !stopWhenNamed_)
        enter(TunnelState::Closed);
    // The HELLO goes through the channel and so must be acknowledged, which turns a vanished peer
    // into a channel failure.
    if (hello_.tick(now) == Keepalive::Action::Probe && state_ == TunnelState::Established)
        sendControl(now, 0, makeHello());
    flush();
}

Deadline L2tpTunnel::nextDeadline() const {
    return earliest(channel_.nextDeadline(), hello_.nextDeadline());
}

bool L2tpTunnel::sendFrame(ByteView frame) {
    if (state_ != TunnelState::Established)
        return false;
    // Data messages are neither numbered nor kept for retransmission; a lost frame is left to the
    // layers above.
    send_(encodeL2tpData(channel_.peerTunnelId(), peerSessionId_, frame, config_.dataWithLength));
    return true;
}

bool L2tpTunnel::sendFrame(PacketBuffer& frame) {
    if (state_ != TunnelState::Established)
        return false;
    // Without a packet sink the header is not prepended, so the copying overload gets the bare
    // frame. After a send in place the buffer holds the header as well.
    if (!packetSink_ ||
        !prependL2tpData(frame, channel_.peerTunnelId(), peerSessionId_, config_.dataWithLength))
        return sendFrame(frame.view());
    packetSink_->sendPacket(frame);
    return true;
}

bool L2tpTunnel::finished() const {
    // Closed alone is not enough: after the peer's StopCCN our acknowledgement may still be due,
    // so ticking must go on until the channel has no deadline left.
    return state_ == TunnelState::Closed && (channel_.idle() || channel_.failed()) &&
           !channel_.nextDeadline();
}

void L2tpTunnel::sendControl(TimePoint now, std::uint16_t sessionId, const L2tpMessage& message) {
    channel_.send(now, sessionId, message);
    flush();
}

void L2tpTunnel::flush() {
    // The batch is returned by value, so a sink that calls back into the tunnel does not disturb
    // this loop.
    for (const Bytes& datagram : channel_.takeOutgoing())
        send_(datagram);
}

void L2tpTunnel::enter(TunnelState state) {
    if (state_ == state)
        return;
    // Stored before the callback, so onState sees the new value in state(). Entering the current
    // state again, as an abort while Closing does, notifies nobody.
    state_ = state;
    if (onState)
        onState(state);
}

} // namespace vantor::tunnel
