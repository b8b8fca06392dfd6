/*
 * Runs the PPTP control connection as a state machine for either role, with bytes and the time
 * passed in and messages handed to a sink. A caller goes from start() through the Start exchange
 * and the call request to Established; a server answers the same steps. receive() splits the
 * stream into messages for handle(), and tick() deals with overdue replies and the echo keepalive.
 * State changes go through enter(), which also sets the deadline for the new state. An end before
 * the call was established is recorded by fail() as an error, while one the peer causes later is
 * mostly recorded as dropped_.
 */
#include "tunnel/pptp/pptp_control.h"

#include "tunnel/base/dial_error.h"

namespace vantor::tunnel {

const char* pptpStateName(PptpState state) {
    switch (state) {
    case PptpState::Idle:
        return "idle";
    case PptpState::WaitStartRequest:
        return "wait-start-request";
    case PptpState::WaitStartReply:
        return "wait-start-reply";
    case PptpState::WaitCallRequest:
        return "wait-call-request";
    case PptpState::WaitCallReply:
        return "wait-call-reply";
    case PptpState::Established:
        return "established";
    case PptpState::ClearingCall:
        return "clearing-call";
    case PptpState::Stopping:
        return "stopping";
    case PptpState::Closed:
        return "closed";
    }
    // Reached only by a value outside the enumeration; without a default case the compiler can
    // warn when a new state lacks a name.
    return "?";
}

PptpControlConnection::PptpControlConnection(PptpControlConfig config, ByteSink send)
    : config_(std::move(config)), send_(std::move(send)) {}

void PptpControlConnection::start(TimePoint now) {
    if (state_ != PptpState::Idle)
        return;
    // Gives the echo interval a starting point before the peer has said anything.
    lastHeard_ = now;
    if (config_.server) {
        enter(PptpState::WaitStartRequest, now + config_.replyTimeout);
        return;
    }
    PptpStartControl request;
    request.hostName = config_.hostName;
    request.vendor = config_.vendor;
    send(request);
    enter(PptpState::WaitStartReply, now + config_.replyTimeout);
}

void PptpControlConnection::receive(TimePoint now, ByteView bytes) {
    if (state_ == PptpState::Idle || state_ == PptpState::Closed)
        return;
    // TCP keeps no message boundaries, so one read may hold part of a message or several; the
    // reader gathers bytes and the loop takes what is complete.
    reader_.append(bytes);
    // Tested again for each message because handle() may close the connection, and whatever
    // follows in the buffer must then be left alone.
    while (state_ != PptpState::Closed) {
        const auto raw = reader_.next();
        if (!raw)
            break;
        const auto message = decodePptp(*raw);
        if (!message) {
            // A message we cannot read leaves the two ends out of step: end it cleanly.
            fail(dial_error::PeerDisconnected);
            stop(now, pptp::StopGeneral);
            return;
        }
        lastHeard_ = now;
        handle(now, *message);
    }
    // Once the stream itself cannot be split into messages, no further exchange is possible, so
    // this closes without a Stop request.
    if (reader_.broken() && state_ != PptpState::Closed) {
        fail(dial_error::PeerDisconnected);
        enter(PptpState::Closed);
    }
}

void PptpControlConnection::handle(TimePoint now, const PptpMessage& message) {
    if (const auto* start = std::get_if<PptpStartControl>(&message)) {
        handleStart(now, *start);
    } else if (const auto* echo = std::get_if<PptpEcho>(&message)) {
        // Before Start-Control-Connection there is no connection to keep alive, and a peer
        // that has not started one gets nothing back for its bytes.
        if (!echo->reply && controlUp()) {
            PptpEcho reply;
            reply.reply = true;
            reply.identifier = echo->identifier;
            send(reply);
        } else if (echoSentAt_ && echo->identifier == echoIdentifier_) {
            // Only an echo with the outstanding identifier ends the wait. Other messages refresh
            // lastHeard_ but leave the echo timeout running.
            echoSentAt_.reset();
        }
    } else if (const auto* request = std::get_if<PptpOutgoingCallRequest>(&message)) {
        handleOutgoingCallRequest(now, *request);
    } else if (const auto* reply = std::get_if<PptpOutgoingCallReply>(&message)) {
        handleOutgoingCallReply(now, *reply);
    } else if (const auto* clear = std::get_if<PptpCallClearRequest>(&message)) {
        // Server: the caller hangs up its call; the control connection stays for its Stop.
        if (config_.server && state_ == PptpState::Established && clear->callId == peerCallId_) {
            PptpCallDisconnectNotify notify;
            notify.callId = localCallId_;
            notify.result = pptp::DisconnectRequested;
            send(notify);
            // The deadline bounds the wait for the caller's Stop; if it runs out, tick() sends a
            // Stop from this side.
            enter(PptpState::WaitCallRequest, now + config_.replyTimeout);
        }
    } else if (const auto* notify = std::get_if<PptpCallDisconnectNotify>(&message)) {
        if (!config_.server && notify->callId == peerCallId_)
            handleCallDisconnect(now);
    } else if (const auto* stopControl = std::get_if<PptpStopControl>(&message)) {
        if (!stopControl->reply)
            handleStopRequest();
        else if (state_ == PptpState::Stopping)
            enter(PptpState::Closed);
    }
    // Set-Link-Info and the incoming-call messages change nothing here.
}

void PptpControlConnection::handleStart(TimePoint now, const PptpStartControl& message) {
    if (config_.server && !message.reply && state_ == PptpState::WaitStartRequest) {
        PptpStartControl reply;
        reply.reply = true;
        reply.hostName = config_.hostName;
        reply.vendor = config_.vendor;
        // A version mismatch overrides the configured result. With a matching version, the
        // configuration can still refuse the connection.
        reply.result = message.protocolVersion == pptp::ProtocolVersion
                           ? config_.startResult
                           : pptp::StartResultBadVersion;
        send(reply);
        if (reply.result == pptp::ResultOk)
            enter(PptpState::WaitCallRequest, now + config_.replyTimeout);
        else
            enter(PptpState::Closed);
        return;
    }
    if (config_.server || !message.reply || state_ != PptpState::WaitStartReply)
        return;
    // A reply that reports success but names another protocol version counts as a refusal too.
    if (message.result != pptp::ResultOk || message.protocolVersion != pptp::ProtocolVersion) {
        // The server refuses the control connection: nothing more to say on it.
        refusalResult_ = message.result;
        refusalError_ = message.error;
        fail(dial_error::PeerDisconnected);
        enter(PptpState::Closed);
        return;
    }
    // A configured id of 0 means that one is drawn. It is stored before the request goes out
    // because the reply is matched against it.
    localCallId_ = config_.callId != 0 ? config_.callId : newCallId();
    PptpOutgoingCallRequest request;
    request.callId = localCallId_;
    request.serial = ++serial_;
    request.receiveWindow = config_.receiveWindow;
    send(request);
    enter(PptpState::WaitCallReply, now + config_.replyTimeout);
}

void PptpControlConnection::handleOutgoingCallRequest(TimePoint now,
                                                      const PptpOutgoingCallRequest& message) {
    if (!config_.server || state_ != PptpState::WaitCallRequest)
        return;
    PptpOutgoingCallReply reply;
    reply.peerCallId = message.callId;
    reply.result = config_.callResult;
    reply.receiveWindow = config_.receiveWindow;
    // A refused call gets no id of ours. The state stays WaitCallRequest with its deadline still
    // running, so the caller may ask again until then.
    if (reply.result == pptp::ResultOk) {
        localCallId_ = newCallId();
        reply.callId = localCallId_;
    }
    send(reply);
    if (reply.result != pptp::ResultOk)
        return;
    peerCallId_ = message.callId;
    // A window of 0 is raised to 1; other values are kept as sent.
    peerWindow_ = std::max<std::uint16_t>(message.receiveWindow, 1);
    wasEstablished_ = true;
    // Entered after the reply is sent and both ids are stored, so an onState listener finds the
    // call complete and cannot get a message out ahead of the reply.
    enter(PptpState::Established);
    static_cast<void>(now);
}

void PptpControlConnection::handleOutgoingCallReply(TimePoint now,
                                                    const PptpOutgoingCallReply& message) {
    // The reply must name the id we sent in the request; one meant for another call is ignored and
    // the reply timer goes on.
    if (config_.server || state_ != PptpState::WaitCallReply || message.peerCallId != localCallId_)
        return;
    if (message.result != pptp::ResultOk) {
        refusalResult_ = message.result;
        refusalError_ = message.error;
        fail(dial_error::PeerDisconnected);
        // Unlike a refused Start, the control connection is up here, so it is ended with a Stop
        // exchange instead of simply being closed.
        stop(now, pptp::StopGeneral);
        return;
    }
    peerCallId_ = message.callId;
    peerWindow_ = std::max<std::uint16_t>(message.receiveWindow, 1);
    wasEstablished_ = true;
    enter(PptpState::Established);
}

void PptpControlConnection::handleCallDisconnect(TimePoint now) {
    // Losing an established call is a drop; being turned away while still waiting for the reply is
    // a dial error.
    if (state_ == PptpState::Established)
        dropped_ = true;
    else if (state_ != PptpState::ClearingCall)
        fail(dial_error::PeerDisconnected);
    if (state_ == PptpState::Established || state_ == PptpState::ClearingCall ||
        state_ == PptpState::WaitCallReply)
        stop(now, pptp::StopGeneral);
}

void PptpControlConnection::handleStopRequest() {
    PptpStopControl reply;
    reply.reply = true;
    reply.reasonOrResult = pptp::ResultOk;
    // The reply has to go out before Closed is entered, since the owner gives up the TCP
    // connection once the control connection is closed.
    send(reply);
    // If our own Stop crossed the peer's, the end was already under way here and is neither an
    // error nor a drop.
    if (state_ != PptpState::Stopping && state_ != PptpState::ClearingCall)
        peerEnded(dial_error::PeerDisconnected);
    enter(PptpState::Closed);
}

void PptpControlConnection::connectionFailed(TimePoint) {
    if (state_ == PptpState::Closed)
        return;
    fail(dial_error::ServerUnreachable);
    enter(PptpState::Closed);
}

void PptpControlConnection::connectionClosed(TimePoint) {
    if (state_ == PptpState::Closed)
        return;
    // While we are stopping, a closed TCP connection is an expected end, even without a Stop
    // reply.
    if (state_ != PptpState::Stopping && state_ != PptpState::ClearingCall)
        peerEnded(dial_error::PeerDisconnected);
    enter(PptpState::Closed);
}

void PptpControlConnection::close(TimePoint now) {
    switch (state_) {
    case PptpState::Idle:
    case PptpState::WaitStartRequest:
    case PptpState::WaitStartReply:
        // The Start exchange is not finished, so there is no agreed connection to stop and nothing
        // is sent.
        enter(PptpState::Closed);
        break;
    case PptpState::Established:
        if (config_.server) {
            PptpCallDisconnectNotify notify;
            notify.callId = localCallId_;
            notify.result = pptp::DisconnectAdminShutdown;
            // The notice comes first, so the caller learns that its call is gone before the
            // connection under it is stopped.
            send(notify);
            stop(now, pptp::StopLocalShutdown);
        } else {
            // Stop-Control-Connection-Request clears the call along with the connection
            // (RFC 2637, 2.3): no Call-Clear-Request round trip before it.
            stop(now, pptp::StopLocalShutdown);
        }
        break;
    case PptpState::WaitCallRequest:
    case PptpState::WaitCallReply:
        stop(now, pptp::StopLocalShutdown);
        break;
    case PptpState::ClearingCall:
    case PptpState::Stopping:
    case PptpState::Closed:
        break;
    }
}

void PptpControlConnection::tick(TimePoint now) {
    if (state_ == PptpState::Idle || state_ == PptpState::Closed)
        return;
    if (deadline_ && now >= *deadline_) {
        // Cleared first so that one expiry is handled once; stop() sets a new deadline where
        // another wait follows.
        deadline_.reset();
        switch (state_) {
        case PptpState::WaitStartRequest:
        case PptpState::WaitStartReply:
            fail(dial_error::ServerUnreachable);
            enter(PptpState::Closed);
            return;
        case PptpState::WaitCallReply:
            fail(dial_error::ServerUnreachable);
            // The Start exchange did succeed, so the server is told with a Stop, whereas the two
            // states above close in silence.
            stop(now, pptp::StopGeneral);
            return;
        case PptpState::WaitCallRequest:
            // A control connection that never gets its call is let go.
            if (config_.server) {
                // No error is recorded: this is also how a server lets go of a caller that cleared
                // its call and never sent its Stop.
                stop(now, pptp::StopGeneral);
                return;
            }
            break;
        case PptpState::ClearingCall:
            stop(now, pptp::StopLocalShutdown);
            return;
        case PptpState::Stopping:
            // The peer had its chance to answer our Stop; without this a silent one would hold the
            // connection open for ever.
            enter(PptpState::Closed);
            return;
        default:
            break;
        }
    }
    if (!controlUp())
        return;
    if (echoSentAt_) {
        // If the interval and the timeout were both 60 s, a peer silent since 0 would be asked at
        // 60 and given up at 120.
        if (now - *echoSentAt_ >= config_.echoTimeout) {
            // The peer has gone quiet: the connection is dead, nothing is left to say on it.
            peerEnded(dial_error::PeerDisconnected);
            enter(PptpState::Closed);
        }
        return;
    }
    if (now - lastHeard_ >= config_.echoInterval) {
        PptpEcho request;
        // A new identifier for each request keeps a late reply to an earlier echo from being taken
        // for this one.
        request.identifier = ++echoIdentifier_;
        send(request);
        echoSentAt_ = now;
    }
}

Deadline PptpControlConnection::nextDeadline() const {
    if (state_ == PptpState::Idle || state_ == PptpState::Closed)
        return std::nullopt;
    Deadline next = deadline_;
    // Must mirror the keepalive part of tick(): the timeout while an echo is outstanding,
    // otherwise the next echo. If the two differed, the owner's timer would fire too late or for
    // nothing.
    if (controlUp())
        next = earliest(next, echoSentAt_ ? *echoSentAt_ + config_.echoTimeout
                                          : lastHeard_ + config_.echoInterval);
    return next;
}

void PptpControlConnection::sendSetLinkInfo(std::uint32_t sendAccm, std::uint32_t receiveAccm) {
    // Sent by the caller alone, and only while established, because the message names the peer's
    // call id, which is learnt from the call reply.
    if (state_ == PptpState::Established && !config_.server)
        send(PptpSetLinkInfo{peerCallId_, sendAccm, receiveAccm});
}

void PptpControlConnection::send(const PptpMessage& message) {
    send_(encodePptp(message));
}

void PptpControlConnection::stop(TimePoint now, std::uint8_t reason) {
    PptpStopControl request;
    request.reasonOrResult = reason;
    send(request);
    // The deadline ensures that Stopping ends even if no reply comes. A second stop() sends
    // another request and sets the deadline anew.
    enter(PptpState::Stopping, now + config_.stopTimeout);
}

void PptpControlConnection::peerEnded(int errorIfNotUp) {
    if (wasEstablished_)
        dropped_ = true;
    else
        fail(errorIfNotUp);
}

void PptpControlConnection::fail(int error) {
    // The first error wins, so a later consequence does not hide the cause; after the call was
    // once established none is recorded.
    if (error_ == 0 && !wasEstablished_)
        error_ = error;
}

std::uint16_t PptpControlConnection::newCallId() const {
    std::uint16_t id = randomU16(config_.random);
    // Id 0 is never handed out, since a local call id of 0 stands for a call that is not set up
    // yet.
    if (!config_.callIdTaken)
        return id == 0 ? 1 : id;
    // Random ids rarely meet a taken one; a random source that keeps repeating itself falls
    // back to the next free id, which exists while fewer than 65535 calls are live.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (id != 0 && !config_.callIdTaken(id))
            return id;
        id = randomU16(config_.random);
    }
    // The 16-bit id wraps from 65535 to 0 while the wider step counts to 65536, so each id is
    // tried once: starting at 65534 the order is 65534, 65535, 0 (skipped), 1 and so on.
    for (std::uint32_t step = 0; step < 0x10000; ++step, ++id) {
        if (id != 0 && !config_.callIdTaken(id))
            return id;
    }
    return id == 0 ? 1 : id;
}

bool PptpControlConnection::controlUp() const {
    // Up means that the Start exchange succeeded and no Stop has been sent. Echo requests are
    // answered, and our own sent, only in these states.
    switch (state_) {
    case PptpState::WaitCallRequest:
    case PptpState::WaitCallReply:
    case PptpState::Established:
    case PptpState::ClearingCall:
        return true;
    default:
        return false;
    }
}

void PptpControlConnection::enter(PptpState state, Deadline deadline) {
    // Set even when the state stays the same, so entering it again renews the timer without
    // calling onState.
    deadline_ = deadline;
    if (state_ == state)
        return;
    state_ = state;
    // Called last, when state_ and deadline_ already hold their new values, so the listener can
    // query the connection.
    if (onState)
        onState(state);
}

} // namespace vantor::tunnel
