/*
 * Turns PPTP control messages into bytes and back, and cuts a received byte stream into whole
 * messages. Sending goes through encodePptp, which writes a common header, lets Encoder add the
 * body and then fills in the length. Receiving runs the other way: PptpStreamReader yields one
 * message at a time as a view, and decodePptp checks its header and builds the matching struct.
 * Both directions rest on one table of fixed lengths, indexed by message type, so the type
 * numbers, that table and the field order on each side must change together.
 */
#include "tunnel/pptp/pptp_messages.h"

#include <algorithm>
#include <array>

namespace vantor::tunnel {

namespace {

constexpr std::uint16_t controlMessage = 1;

// Unscoped so that values convert to plain integers for the switch and the header. The same
// numbers index the lengths and names tables, so a new type needs an entry in both.
enum Type : std::uint16_t {
    StartRequest = 1,
    StartReply = 2,
    StopRequest = 3,
    StopReply = 4,
    EchoRequest = 5,
    EchoReply = 6,
    OutgoingCallRequest = 7,
    OutgoingCallReply = 8,
    IncomingCallRequest = 9,
    IncomingCallReply = 10,
    IncomingCallConnected = 11,
    CallClearRequest = 12,
    CallDisconnectNotify = 13,
    WanErrorNotify = 14,
    SetLinkInfo = 15,
};

// The fixed length of each control type, header included (RFC 2637 section 2).
constexpr std::array<std::uint16_t, 16> lengths = {0,  156, 156, 16, 16, 16,  20, 168,
                                                   32, 220, 24,  28, 16, 148, 40, 24};

// A text field of fixed size: zero-padded, cut to leave room for a terminating zero.
void appendField(Bytes& out, std::string_view text, std::size_t size) {
    // The size must be at least 1, or size - 1 wraps around. With a 64-byte field, a 70-byte text
    // keeps 63 bytes plus one zero, and a 5-byte text gets 59 zeros.
    const std::size_t used = std::min(text.size(), size - 1);
    appendText(out, text.substr(0, used));
    out.resize(out.size() + size - used, 0);
}

// The text ends at the first zero byte. A field without one is accepted and gives all its bytes,
// so a peer can deliver 64 characters where appendField would send at most 63.
std::string readField(ByteReader& reader, std::size_t size) {
    ByteView field;
    reader.take(size, field);
    const auto end = std::ranges::find(field, 0);
    return textOf(field.first(static_cast<std::size_t>(end - field.begin())));
}

void appendZeros(Bytes& out, std::size_t count) {
    out.resize(out.size() + count, 0);
}

// Writes the body only, one overload per variant alternative. Each must add exactly the type's
// table length minus the 12 header bytes, reserved gaps included; nothing checks this while
// encoding, but decodePptp would refuse the result. For a start message: 2+1+1+4+4+2+2+64+64 =
// 144, and 144+12 = 156.
struct Encoder {
    Bytes& out;
    void operator()(const PptpStartControl& m) {
        appendU16(out, m.protocolVersion);
        // In a request these two bytes are reserved, so whatever the struct holds there is sent as
        // zero.
        appendU8(out, m.reply ? m.result : 0);
        appendU8(out, m.reply ? m.error : 0);
        appendU32(out, m.framing);
        appendU32(out, m.bearer);
        appendU16(out, m.maxChannels);
        appendU16(out, m.firmware);
        appendField(out, m.hostName, 64);
        appendField(out, m.vendor, 64);
    }
    void operator()(const PptpStopControl& m) {
        appendU8(out, m.reasonOrResult);
        appendU8(out, m.reply ? m.error : 0);
        appendZeros(out, 2);
    }
    void operator()(const PptpEcho& m) {
        appendU32(out, m.identifier);
        // A reply is four bytes longer than a request: 20 against 16 with the header.
        if (m.reply) {
            appendU8(out, m.result);
            appendU8(out, m.error);
            appendZeros(out, 2);
        }
    }
    void operator()(const PptpOutgoingCallRequest& m) {
        appendU16(out, m.callId);
        appendU16(out, m.serial);
        appendU32(out, m.minBps);
        appendU32(out, m.maxBps);
        appendU32(out, m.bearer);
        appendU32(out, m.framing);
        appendU16(out, m.receiveWindow);
        appendU16(out, m.processingDelay);
        // Capped at 63 to agree with the cut appendField makes below; a longer number would
        // otherwise announce more digits than the field carries.
        appendU16(out, static_cast<std::uint16_t>(std::min<std::size_t>(m.phoneNumber.size(), 63)));
        appendZeros(out, 2);
        appendField(out, m.phoneNumber, 64);
        appendField(out, m.subaddress, 64);
    }
    void operator()(const PptpOutgoingCallReply& m) {
        appendU16(out, m.callId);
        appendU16(out, m.peerCallId);
        appendU8(out, m.result);
        appendU8(out, m.error);
        appendU16(out, m.cause);
        appendU32(out, m.connectSpeed);
        appendU16(out, m.receiveWindow);
        appendU16(out, m.processingDelay);
        appendU32(out, m.physicalChannel);
    }
    void operator()(const PptpCallClearRequest& m) {
        appendU16(out, m.callId);
        appendZeros(out, 2);
    }
    void operator()(const PptpCallDisconnectNotify& m) {
        appendU16(out, m.callId);
        appendU8(out, m.result);
        appendU8(out, m.error);
        appendU16(out, m.cause);
        appendZeros(out, 2);
        appendField(out, m.statistics, 128);
    }
    void operator()(const PptpSetLinkInfo& m) {
        appendU16(out, m.peerCallId);
        appendZeros(out, 2);
        appendU32(out, m.sendAccm);
        appendU32(out, m.receiveAccm);
    }
    void operator()(const PptpOtherMessage& m) {
        // Sends an all-zero body of the right length, such as 220-12 = 208 bytes for type 9. The
        // bounds test comes first because the type is a free number here; one outside the table
        // gets a bare header.
        if (m.type < lengths.size() && lengths[m.type] > pptp::HeaderSize)
            appendZeros(out, lengths[m.type] - pptp::HeaderSize);
    }
};

} // namespace

std::uint16_t pptpMessageType(const PptpMessage& message) {
    // The return type is spelled out because std::visit needs the same one from every alternative,
    // while the branches yield both Type and std::uint16_t.
    return std::visit(
        [](const auto& m) -> std::uint16_t {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, PptpStartControl>)
                return m.reply ? StartReply : StartRequest;
            else if constexpr (std::is_same_v<T, PptpStopControl>)
                return m.reply ? StopReply : StopRequest;
            else if constexpr (std::is_same_v<T, PptpEcho>)
                return m.reply ? EchoReply : EchoRequest;
            else if constexpr (std::is_same_v<T, PptpOutgoingCallRequest>)
                return OutgoingCallRequest;
            else if constexpr (std::is_same_v<T, PptpOutgoingCallReply>)
                return OutgoingCallReply;
            else if constexpr (std::is_same_v<T, PptpCallClearRequest>)
                return CallClearRequest;
            else if constexpr (std::is_same_v<T, PptpCallDisconnectNotify>)
                return CallDisconnectNotify;
            else if constexpr (std::is_same_v<T, PptpSetLinkInfo>)
                return SetLinkInfo;
            else
                return m.type;
        },
        message);
}

// Type 0 and numbers past the table give "?", so a raw type from the wire can be passed in. The
// strings are static and need no freeing.
const char* pptpMessageName(std::uint16_t type) {
    static constexpr std::array<const char*, 16> names = {
        "?",    "SCCRQ", "SCCRP", "StopCCRQ", "StopCCRP", "EchoRQ", "EchoRP", "OCRQ",
        "OCRP", "ICRQ",  "ICRP",  "ICCN",     "CCRQ",     "CDN",    "WEN",    "SLI"};
    return type < names.size() ? names[type] : "?";
}

Bytes encodePptp(const PptpMessage& message) {
    const std::uint16_t type = pptpMessageType(message);
    Bytes out;
    out.reserve(pptp::MaxMessageSize);
    appendU16(out, 0); // patched below
    appendU16(out, controlMessage);
    appendU32(out, pptp::MagicCookie);
    appendU16(out, type);
    appendZeros(out, 2);
    std::visit(Encoder{out}, message);
    // The length counts the whole message, header included, so it is known only after the body is
    // written.
    patchU16(out, 0, static_cast<std::uint16_t>(out.size()));
    return out;
}

Decoded<PptpMessage> decodePptp(ByteView message) {
    ByteReader reader(message);
    std::uint16_t length = 0;
    std::uint16_t messageType = 0;
    std::uint32_t cookie = 0;
    std::uint16_t type = 0;
    std::uint16_t reserved = 0;
    if (!reader.u16(length) || !reader.u16(messageType) || !reader.u32(cookie) ||
        !reader.u16(type) || !reader.u16(reserved))
        return DecodeError::Truncated;
    if (messageType != controlMessage || cookie != pptp::MagicCookie)
        return DecodeError::BadVersion;
    // Must precede the table lookup below, which uses the type as an index.
    if (type == 0 || type >= lengths.size())
        return DecodeError::Malformed;
    // The announced length must match both the type's table entry and the bytes given. An
    // Echo-Request announcing 16 with 14 bytes present is Truncated; one announcing 20 with 20
    // present is BadLength. Past this point the body has its exact size, which is why the reads
    // below ignore their results: each case consumes no more than its type's length.
    if (length != lengths[type] || length != message.size())
        return length > message.size() ? DecodeError::Truncated : DecodeError::BadLength;
    std::uint8_t b1 = 0;
    std::uint8_t b2 = 0;
    switch (type) {
    case StartRequest:
    case StartReply: {
        PptpStartControl m;
        m.reply = type == StartReply;
        reader.u16(m.protocolVersion);
        reader.u8(b1);
        reader.u8(b2);
        // A request's two reserved bytes are read to move past them, then dropped, so result and
        // error keep their defaults whatever the peer put there.
        if (m.reply) {
            m.result = b1;
            m.error = b2;
        }
        reader.u32(m.framing);
        reader.u32(m.bearer);
        reader.u16(m.maxChannels);
        reader.u16(m.firmware);
        m.hostName = readField(reader, 64);
        m.vendor = readField(reader, 64);
        return PptpMessage(m);
    }
    case StopRequest:
    case StopReply: {
        PptpStopControl m;
        m.reply = type == StopReply;
        reader.u8(m.reasonOrResult);
        reader.u8(b2);
        if (m.reply)
            m.error = b2;
        return PptpMessage(m);
    }
    case EchoRequest:
    case EchoReply: {
        PptpEcho m;
        m.reply = type == EchoReply;
        reader.u32(m.identifier);
        if (m.reply) {
            reader.u8(m.result);
            reader.u8(m.error);
        }
        return PptpMessage(m);
    }
    case OutgoingCallRequest: {
        PptpOutgoingCallRequest m;
        std::uint16_t phoneLength = 0;
        reader.u16(m.callId);
        reader.u16(m.serial);
        reader.u32(m.minBps);
        reader.u32(m.maxBps);
        reader.u32(m.bearer);
        reader.u32(m.framing);
        reader.u16(m.receiveWindow);
        reader.u16(m.processingDelay);
        reader.u16(phoneLength);
        reader.skip(2);
        m.phoneNumber = readField(reader, 64);
        // The announced length can only shorten the text found in the field. With "5551234" and a
        // length of 3, "555" remains; a length of 90 changes nothing.
        if (phoneLength < m.phoneNumber.size())
            m.phoneNumber.resize(phoneLength);
        m.subaddress = readField(reader, 64);
        return PptpMessage(m);
    }
    case OutgoingCallReply: {
        PptpOutgoingCallReply m;
        reader.u16(m.callId);
        reader.u16(m.peerCallId);
        reader.u8(m.result);
        reader.u8(m.error);
        reader.u16(m.cause);
        reader.u32(m.connectSpeed);
        reader.u16(m.receiveWindow);
        reader.u16(m.processingDelay);
        reader.u32(m.physicalChannel);
        return PptpMessage(m);
    }
    case CallClearRequest: {
        PptpCallClearRequest m;
        reader.u16(m.callId);
        return PptpMessage(m);
    }
    case CallDisconnectNotify: {
        PptpCallDisconnectNotify m;
        reader.u16(m.callId);
        reader.u8(m.result);
        reader.u8(m.error);
        reader.u16(m.cause);
        reader.skip(2);
        m.statistics = readField(reader, 128);
        return PptpMessage(m);
    }
    case SetLinkInfo: {
        PptpSetLinkInfo m;
        reader.u16(m.peerCallId);
        reader.skip(2);
        reader.u32(m.sendAccm);
        reader.u32(m.receiveAccm);
        return PptpMessage(m);
    }
    // Types 9, 10, 11 and 14 end up here; their bodies are not read, though their length has been
    // checked.
    default:
        return PptpMessage(PptpOtherMessage{type});
    }
}

void PptpStreamReader::append(ByteView bytes) {
    if (broken_)
        return;
    // Drops what next() has handed out and moves the unread rest to the front, which is what ends
    // the life of earlier views. After 16 of 26 bytes were consumed, the 10 left start at offset 0
    // and the new bytes follow them.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
    appendBytes(buffer_, bytes);
}

std::optional<ByteView> PptpStreamReader::next() {
    const std::size_t waiting = buffer_.size() - consumed_;
    // Two bytes are enough to read the length field, which opens every message.
    if (broken_ || waiting < 2)
        return std::nullopt;
    const std::uint16_t length = readU16(buffer_.data() + consumed_);
    // Every control message PPTP defines lies between these sizes; anything else means the
    // stream has lost its framing (the longest is the Incoming-Call-Request).
    if (length < pptp::HeaderSize || length > lengths[IncomingCallRequest]) {
        // Nothing resets this flag: later appends are discarded and next() yields nothing more. A
        // caller tells this from a merely incomplete message through broken().
        broken_ = true;
        buffer_.clear();
        consumed_ = 0;
        return std::nullopt;
    }
    // The partial message stays and consumed_ does not move, so a later call reads the same length
    // again once more bytes are in.
    if (waiting < length)
        return std::nullopt;
    // Only the size range was checked here. A length of 100 passes, although no type has it, and
    // is left for decodePptp to refuse.
    const ByteView message = ByteView(buffer_).subspan(consumed_, length);
    consumed_ += length;
    return message;
}

} // namespace vantor::tunnel
