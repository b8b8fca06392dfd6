/*
 * Gives L2TP control messages ordered, acknowledged delivery without a socket or clock of its own.
 * send() numbers and queues a message, transmitWindow() emits as many as the peer's window allows,
 * and receive() drops acknowledged ones from the queue and hands back messages in sequence. The
 * caller passes in the time, calls tick() when nextDeadline() is due, and collects the datagrams
 * with takeOutgoing(). Once failed_ is set, send(), receive() and tick() do nothing.
 */
#include "tunnel/l2tp/l2tp_control_channel.h"

#include <algorithm>
#include <utility>

namespace vantor::tunnel {

namespace {
// How far b lies after a in 16-bit sequence space; negative when b lies before a.
int sequenceDistance(std::uint16_t a, std::uint16_t b) {
    // The signed cast handles wraparound: from 65535 to 2 is 3, from 2 to 65535 is -3.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(b - a));
}
} // namespace

ControlChannel::ControlChannel(ControlChannelLimits limits)
    : limits_(limits), timeout_(limits.initialTimeout) {}

void ControlChannel::setPeerReceiveWindow(std::uint16_t window) {
    // A window of 0 would keep transmitWindow() from ever sending.
    peerWindow_ = std::max<std::uint16_t>(window, 1);
}

void ControlChannel::send(TimePoint now, std::uint16_t sessionId, const L2tpMessage& message) {
    if (failed_)
        return;
    queue_.push_back({nextSend_++, sessionId, encodeAvpMessage(message), false});
    transmitWindow(now);
}

std::vector<ReceivedControl> ControlChannel::receive(TimePoint now, const L2tpPacket& packet) {
    std::vector<ReceivedControl> delivered;
    if (!packet.header.control || failed_)
        return delivered;
    acknowledge(now, packet.header.nr);
    if (packet.payload.empty())
        return delivered; // a ZLB carries only its acknowledgement
    const int ahead = sequenceDistance(nextReceive_, packet.header.ns);
    if (ahead < 0) {
        // Seen before: our acknowledgement was lost, so send it again now.
        ++duplicates_;
        ackPending_ = true;
        ackAt_ = now;
        return delivered;
    }
    if (ahead > 0) {
        // The window bounds what early_ holds: with a window of 4 and 10 expected, 11 to 13 are
        // kept and 14 is dropped. A repeated one keeps its first copy.
        if (ahead < limits_.receiveWindow)
            early_.try_emplace(packet.header.ns,
                               Early{packet.header.sessionId,
                                     Bytes(packet.payload.begin(), packet.payload.end())});
        return delivered;
    }
    // A message that fails to decode is still delivered, marked malformed, and uses up its number;
    // otherwise the sequence would stall on it.
    delivered.push_back(deliver(packet.header.sessionId, packet.payload));
    ++nextReceive_;
    for (auto next = early_.find(nextReceive_); next != early_.end();
         next = early_.find(nextReceive_)) {
        delivered.push_back(deliver(next->second.sessionId, next->second.avps));
        early_.erase(next);
        ++nextReceive_;
    }
    // Anything held that has fallen behind can never be delivered.
    std::erase_if(
        early_, [&](const auto& entry) { return sequenceDistance(nextReceive_, entry.first) < 0; });
    // The delay gives a reply the chance to carry the acknowledgement: emit() clears ackPending_.
    ackPending_ = true;
    ackAt_ = now + limits_.ackDelay;
    return delivered;
}

ReceivedControl ControlChannel::deliver(std::uint16_t sessionId, ByteView avps) {
    ReceivedControl received;
    received.sessionId = sessionId;
    auto message = decodeAvpMessage(avps);
    if (message) {
        received.message = std::move(message.value());
    } else {
        received.malformed = true;
        received.error = message.error();
    }
    return received;
}

void ControlChannel::acknowledge(TimePoint now, std::uint16_t nr) {
    if (queue_.empty())
        return;
    // Nr names the next message the peer expects; everything before it has arrived.
    const int acked = sequenceDistance(queue_.front().ns, nr);
    // Sent messages always form the front of the queue, so the erase below removes only those:
    // with 65534 in front, an Nr of 1 removes three.
    if (acked <= 0 || static_cast<std::size_t>(acked) > inFlight())
        return; // nothing new, or an acknowledgement of what was never sent
    queue_.erase(queue_.begin(), queue_.begin() + acked);
    retries_ = 0;
    timeout_ = limits_.initialTimeout;
    // transmitWindow() starts the timer only when none is set, so the old deadline has to go
    // first.
    retransmitAt_.reset();
    if (inFlight() > 0)
        retransmitAt_ = now + timeout_;
    transmitWindow(now);
}

void ControlChannel::transmitWindow(TimePoint now) {
    std::size_t flying = inFlight();
    for (Outgoing& message : queue_) {
        if (flying >= peerWindow_)
            break;
        if (message.sent)
            continue;
        emit(message);
        message.sent = true;
        ++flying;
        if (!retransmitAt_)
            retransmitAt_ = now + timeout_;
    }
}

void ControlChannel::emit(const Outgoing& message) {
    outgoing_.push_back(encodeL2tpControl(peerTunnelId_, message.sessionId, message.ns,
                                          nextReceive_, message.avps));
    ackPending_ = false; // the message carries our Nr
}

std::size_t ControlChannel::inFlight() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(queue_, [](const Outgoing& m) { return m.sent; }));
}

void ControlChannel::tick(TimePoint now) {
    if (failed_)
        return;
    if (retransmitAt_ && now >= *retransmitAt_) {
        // With a limit of 5, the sixth expiry without progress fails the channel.
        if (retries_ >= limits_.maxRetransmissions) {
            failed_ = true;
            retransmitAt_.reset();
            ackPending_ = false;
            return;
        }
        ++retries_;
        ++retransmissions_;
        // Every message in flight goes out again under its old number but with the current Nr, as
        // emit() builds the header anew.
        for (const Outgoing& message : queue_) {
            if (message.sent)
                emit(message);
        }
        timeout_ = std::min(timeout_ * 2, limits_.maxTimeout);
        retransmitAt_ = now + timeout_;
    }
    if (ackPending_ && now >= ackAt_) {
        const std::uint16_t ns = queue_.empty() ? nextSend_ : queue_.front().ns;
        outgoing_.push_back(encodeL2tpControl(peerTunnelId_, 0, ns, nextReceive_, {}));
        ackPending_ = false;
    }
}

Deadline ControlChannel::nextDeadline() const {
    if (failed_)
        return std::nullopt;
    // ackAt_ keeps its old value once the acknowledgement is sent, so it counts only while
    // ackPending_ is set.
    return earliest(retransmitAt_, ackPending_ ? Deadline(ackAt_) : std::nullopt);
}

std::vector<Bytes> ControlChannel::takeOutgoing() {
    return std::exchange(outgoing_, {});
}

} // namespace vantor::tunnel
