/*
 * Converts between enhanced GRE packets and their header fields, and keeps the numbering state of
 * one call. decodeGre() checks a datagram and yields a view of its payload; encodeGreInto() and
 * prependGre() lay out the same header, one in a separate buffer, the other in front of a frame in
 * place. GreChannel::send() takes its header from nextHeader(), which uses up a sequence number
 * and carries any acknowledgement owed. receive() records what arrived and arms ackDue_, and
 * tick() yields a bare acknowledgement if no outgoing frame took it first.
 */
#include "tunnel/pptp/gre.h"

#include "tunnel/base/big_endian_store.h"

namespace vantor::tunnel {

namespace {

constexpr std::uint8_t flagChecksum = 0x80;
constexpr std::uint8_t flagRouting = 0x40;
constexpr std::uint8_t flagKey = 0x20;
constexpr std::uint8_t flagSequence = 0x10;
constexpr std::uint8_t flagStrictRoute = 0x08;
constexpr std::uint8_t recursionMask = 0x07;
constexpr std::uint8_t flagAck = 0x80;
constexpr std::uint8_t versionMask = 0x07;
constexpr std::uint8_t enhancedVersion = 1;

// How far b lies after a in 32-bit sequence space; negative when b lies before a.
std::int32_t sequenceDistance(std::uint32_t a, std::uint32_t b) {
    // The unsigned subtraction wraps, so order survives the step past 0xFFFFFFFF: a = 0xFFFFFFFE
    // and b = 1 give 3, and the reverse gives -3.
    return static_cast<std::int32_t>(b - a);
}

} // namespace

Decoded<GrePacket> decodeGre(ByteView datagram) {
    ByteReader reader(datagram);
    std::uint8_t flags = 0;
    std::uint8_t version = 0;
    std::uint16_t protocol = 0;
    std::uint16_t payloadLength = 0;
    GrePacket packet;
    if (!reader.u8(flags) || !reader.u8(version) || !reader.u16(protocol))
        return DecodeError::Truncated;
    // The acknowledgement bit shares this byte with the version, hence the mask: both 0x01 and
    // 0x81 pass as version 1.
    if ((version & versionMask) != enhancedVersion || protocol != gre::PppProtocolType)
        return DecodeError::BadVersion;
    // What gets through has 0x20 or 0x30 as its first byte and 0x01 or 0x81 as its second, so
    // below only the sequence and acknowledgement bits decide the header's length.
    if ((flags & (flagChecksum | flagRouting | flagStrictRoute | recursionMask)) ||
        !(flags & flagKey) || (version & 0x78))
        return DecodeError::BadFlags;
    if (!reader.u16(payloadLength) || !reader.u16(packet.header.callId))
        return DecodeError::Truncated;
    std::uint32_t number = 0;
    if (flags & flagSequence) {
        if (!reader.u32(number))
            return DecodeError::Truncated;
        packet.header.sequence = number;
    }
    if (version & flagAck) {
        if (!reader.u32(number))
            return DecodeError::Truncated;
        packet.header.acknowledgement = number;
    }
    if (payloadLength > reader.remaining())
        return DecodeError::Truncated;
    if (payloadLength > 0 && !packet.header.sequence)
        return DecodeError::Malformed;
    // An empty packet must at least acknowledge something. One with both numbers and no payload
    // also passes, so callers can meet a sequenced packet with an empty frame.
    if (payloadLength == 0 && !packet.header.acknowledgement)
        return DecodeError::Malformed;
    reader.take(payloadLength, packet.payload);
    return packet;
}

namespace {

// encodeGre() into `out`, replacing what it held and keeping its capacity.
void encodeGreInto(Bytes& out, const GreHeader& header, ByteView payload) {
    out.clear();
    // 8 fixed bytes and two optional 4-byte numbers make the longest header.
    out.reserve(16 + payload.size());
    appendU8(out, flagKey | (header.sequence ? flagSequence : 0));
    appendU8(out, enhancedVersion | (header.acknowledgement ? flagAck : 0));
    appendU16(out, gre::PppProtocolType);
    appendU16(out, static_cast<std::uint16_t>(payload.size()));
    appendU16(out, header.callId);
    if (header.sequence)
        appendU32(out, *header.sequence);
    if (header.acknowledgement)
        appendU32(out, *header.acknowledgement);
    appendBytes(out, payload);
}

} // namespace

Bytes encodeGre(const GreHeader& header, ByteView payload) {
    Bytes out;
    encodeGreInto(out, header, payload);
    return out;
}

bool prependGre(PacketBuffer& payload, const GreHeader& header) {
    if (payload.size() > 0xffff)
        return false;
    const std::size_t headerSize = 8 + (header.sequence ? 4 : 0) + (header.acknowledgement ? 4 : 0);
    std::uint8_t* out = payload.prepend(headerSize);
    if (!out)
        return false;
    out[0] = static_cast<std::uint8_t>(flagKey | (header.sequence ? flagSequence : 0));
    out[1] = static_cast<std::uint8_t>(enhancedVersion | (header.acknowledgement ? flagAck : 0));
    storeU16(out + 2, gre::PppProtocolType);
    // prepend() has already grown the buffer, so the header is taken off again: a 100-byte frame
    // with both numbers now measures 116, and the field gets 100.
    storeU16(out + 4, static_cast<std::uint16_t>(payload.size() - headerSize));
    storeU16(out + 6, header.callId);
    out += 8;
    if (header.sequence) {
        storeU32(out, *header.sequence);
        out += 4;
    }
    if (header.acknowledgement)
        storeU32(out, *header.acknowledgement);
    return true;
}

GreChannel::GreChannel(std::uint16_t peerCallId, Limits limits)
    : peerCallId_(peerCallId), limits_(limits) {}

GreHeader GreChannel::nextHeader() {
    GreHeader header;
    header.callId = peerCallId_;
    header.sequence = nextSequence_++;
    // An empty lastAcknowledged_ differs from any received number, so even a first frame numbered
    // 0 is acknowledged. Once the number rides on this header the timer is cleared, or tick()
    // would wake up for nothing.
    if (lastReceived_ && lastReceived_ != lastAcknowledged_) {
        header.acknowledgement = *lastReceived_;
        lastAcknowledged_ = lastReceived_;
        ackDue_.reset();
    }
    return header;
}

Bytes GreChannel::send(ByteView frame) {
    return encodeGre(nextHeader(), frame);
}

bool GreChannel::send(PacketBuffer& frame) {
    // Checked before numbering: a frame that cannot go must not use up a sequence number or
    // carry away an acknowledgement.
    if (frame.size() > 0xffff || frame.headroom() < 16)
        return false;
    return prependGre(frame, nextHeader());
}

std::optional<ByteView> GreChannel::receive(TimePoint now, const GrePacket& packet) {
    if (ownCallId_ && packet.header.callId != *ownCallId_) {
        ++dropped_;
        return std::nullopt;
    }
    if (packet.header.sequence && lastReceived_) {
        // Too far ahead: not the peer's, and nothing in it may count, not even its ack.
        const std::int32_t ahead = sequenceDistance(*lastReceived_, *packet.header.sequence);
        // With the last frame at 100 and a window of 4096, 4196 is still taken and 4197 is
        // dropped. The first sequenced packet has nothing to be measured against and sets the
        // starting point.
        if (ahead > 0 && static_cast<std::uint32_t>(ahead) > limits_.aheadWindow) {
            ++dropped_;
            return std::nullopt;
        }
    }
    if (const auto ack = packet.header.acknowledgement) {
        // Only an acknowledgement of something sent, and newer than the last, counts.
        const bool sent = sequenceDistance(*ack, nextSequence_) > 0;
        // With nextSequence_ at 5, an acknowledgement of 4 counts and one of 5 does not. This runs
        // before the stale check below, so a late packet can still deliver a newer
        // acknowledgement.
        if (sent && (!peerAcknowledged_ || sequenceDistance(*peerAcknowledged_, *ack) > 0))
            peerAcknowledged_ = ack;
    }
    if (!packet.header.sequence)
        return std::nullopt;
    const std::uint32_t sequence = *packet.header.sequence;
    if (lastReceived_ && sequenceDistance(*lastReceived_, sequence) <= 0) {
        ++dropped_; // stale or repeated: PPP above would misread it
        return std::nullopt;
    }
    lastReceived_ = sequence;
    ++received_;
    // The delay runs from the oldest frame not yet acknowledged; later frames do not push it back,
    // so steady traffic cannot postpone the acknowledgement for ever.
    if (!ackDue_)
        ackDue_ = now + limits_.ackDelay;
    return packet.payload;
}

const Bytes* GreChannel::tick(TimePoint now) {
    if (!ackDue_ || now < *ackDue_)
        return nullptr;
    ackDue_.reset();
    if (!lastReceived_ || lastReceived_ == lastAcknowledged_)
        return nullptr;
    GreHeader header;
    header.callId = peerCallId_;
    header.acknowledgement = *lastReceived_;
    lastAcknowledged_ = lastReceived_;
    // Without a sequence number or payload this comes to 12 bytes, which fit the 16 the buffer
    // starts with.
    encodeGreInto(ackPacket_, header, {});
    return &ackPacket_;
}

Deadline GreChannel::nextDeadline() const {
    return ackDue_;
}

std::uint32_t GreChannel::unacknowledged() const {
    if (!peerAcknowledged_)
        return nextSequence_;
    // Acknowledgements are cumulative: with 0 to 9 sent and 6 acknowledged, 10 - 6 - 1 leaves 3
    // (7, 8 and 9). Before the first one, the next number is itself the count, since numbering
    // starts at 0.
    return nextSequence_ - *peerAcknowledged_ - 1;
}

} // namespace vantor::tunnel
