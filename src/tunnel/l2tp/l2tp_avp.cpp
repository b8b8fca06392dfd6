/*
 * Turns the attribute list of an L2TP control message into bytes and back. decodeAvpMessage()
 * walks the payload once, copies each value into an L2tpMessage and lets through only lists that
 * open with a Message Type; the getters then look attributes up by number. In the other direction
 * l2tpMessage() puts the Message Type in front, the add calls append after it, and
 * encodeAvpMessage() writes the list in that order.
 */
#include "tunnel/l2tp/l2tp_avp.h"

#include <algorithm>

namespace vantor::tunnel {

namespace {
constexpr std::uint8_t flagMandatory = 0x80;
constexpr std::uint8_t flagHidden = 0x40;
constexpr std::size_t avpHeaderSize = 6;
// The length field has 10 bits and counts the header too: 1023 - 6 = 1017.
constexpr std::size_t maxAvpValue = 1023 - avpHeaderSize;
} // namespace

// Reads two bytes unchecked, so a list that is not empty must open with a value of at least that
// size.
std::uint16_t L2tpMessage::messageType() const {
    return avps.empty() ? 0 : readU16(avps.front().value.data());
}

// The first match wins when a type is repeated. The pointer goes into avps, so adding an attribute
// may leave it dangling.
const L2tpAvp* L2tpMessage::find(std::uint16_t type) const {
    const auto found = std::ranges::find_if(
        avps, [&](const L2tpAvp& avp) { return avp.vendorId == 0 && avp.type == type; });
    return found == avps.end() ? nullptr : &*found;
}

// A value of the wrong size counts as absent, so callers cannot tell the two apart.
std::optional<std::uint16_t> L2tpMessage::u16(std::uint16_t type) const {
    const L2tpAvp* avp = find(type);
    if (!avp || avp->value.size() != 2)
        return std::nullopt;
    return readU16(avp->value.data());
}

std::optional<std::uint32_t> L2tpMessage::u32(std::uint16_t type) const {
    const L2tpAvp* avp = find(type);
    if (!avp || avp->value.size() != 4)
        return std::nullopt;
    return readU32(avp->value.data());
}

std::optional<std::string> L2tpMessage::text(std::uint16_t type) const {
    const L2tpAvp* avp = find(type);
    if (!avp)
        return std::nullopt;
    return textOf(avp->value);
}

std::optional<std::uint16_t> L2tpMessage::unknownMandatoryAvp() const {
    for (const L2tpAvp& avp : avps) {
        // A vendor's attribute counts as unknown whatever its type, and only the type is returned,
        // not the vendor.
        if (avp.mandatory && (avp.vendorId != 0 || avp.type > l2tp::avp::LastKnown))
            return avp.type;
    }
    return std::nullopt;
}

L2tpMessage& L2tpMessage::add(std::uint16_t type, ByteView value, bool mandatory) {
    avps.push_back({mandatory, 0, type, Bytes(value.begin(), value.end())});
    return *this;
}

L2tpMessage& L2tpMessage::addU16(std::uint16_t type, std::uint16_t value, bool mandatory) {
    Bytes bytes;
    appendU16(bytes, value);
    return add(type, bytes, mandatory);
}

L2tpMessage& L2tpMessage::addU32(std::uint16_t type, std::uint32_t value, bool mandatory) {
    Bytes bytes;
    appendU32(bytes, value);
    return add(type, bytes, mandatory);
}

L2tpMessage& L2tpMessage::addText(std::uint16_t type, std::string_view value, bool mandatory) {
    return add(type, viewOf(value), mandatory);
}

Decoded<L2tpMessage> decodeAvpMessage(ByteView payload) {
    L2tpMessage message;
    ByteReader reader(payload);
    while (reader.remaining() > 0) {
        std::uint16_t flagsAndLength = 0;
        L2tpAvp avp;
        if (!reader.u16(flagsAndLength) || !reader.u16(avp.vendorId) || !reader.u16(avp.type))
            return DecodeError::Truncated;
        // Flags and length share the first 16 bits: 0x8008 is mandatory with length 8, so two
        // value bytes follow.
        const std::uint8_t flags = static_cast<std::uint8_t>(flagsAndLength >> 8);
        const std::size_t length = flagsAndLength & 0x03ff;
        if (flags & flagHidden)
            return DecodeError::HiddenAvp;
        // Must come before the subtraction below, which is unsigned: a length of 5 would wrap to a
        // huge count.
        if (length < avpHeaderSize)
            return DecodeError::BadLength;
        ByteView value;
        if (!reader.take(length - avpHeaderSize, value))
            return DecodeError::Truncated;
        avp.mandatory = flags & flagMandatory;
        avp.value.assign(value.begin(), value.end());
        message.avps.push_back(std::move(avp));
    }
    const L2tpAvp* first = message.avps.empty() ? nullptr : &message.avps.front();
    if (!first || first->vendorId != 0 || first->type != l2tp::avp::MessageType ||
        first->value.size() != 2)
        return DecodeError::Malformed;
    return message;
}

Bytes encodeAvpMessage(const L2tpMessage& message) {
    Bytes out;
    for (const L2tpAvp& avp : message.avps) {
        // Keeps the length within its 10 bits, since a larger one would spill into the bits above;
        // the rest of the value is dropped.
        const std::size_t size = std::min(avp.value.size(), maxAvpValue);
        appendU16(
            out, static_cast<std::uint16_t>((avp.mandatory ? 0x8000 : 0) | (avpHeaderSize + size)));
        appendU16(out, avp.vendorId);
        appendU16(out, avp.type);
        appendBytes(out, ByteView(avp.value).first(size));
    }
    return out;
}

L2tpMessage l2tpMessage(std::uint16_t messageType) {
    L2tpMessage message;
    message.addU16(l2tp::avp::MessageType, messageType);
    return message;
}

std::optional<L2tpResult> resultCodeOf(const L2tpMessage& message) {
    const L2tpAvp* avp = message.find(l2tp::avp::ResultCode);
    // Two bytes are a result alone, four or more add an error code and then text; three would cut
    // the error code in half.
    if (!avp || avp->value.size() < 2 || avp->value.size() == 3)
        return std::nullopt;
    L2tpResult result;
    result.result = readU16(avp->value.data());
    if (avp->value.size() >= 4) {
        result.error = readU16(avp->value.data() + 2);
        result.message = textOf(ByteView(avp->value).subspan(4));
    }
    return result;
}

Bytes resultCodeValue(const L2tpResult& result) {
    Bytes value;
    appendU16(value, result.result);
    // The text comes after the error code, so a text without an error gets a 0 there, which
    // resultCodeOf() reads back as an error of 0, not as none.
    if (result.error || !result.message.empty()) {
        appendU16(value, result.error.value_or(0));
        appendText(value, result.message);
    }
    return value;
}

const char* l2tpMessageName(std::uint16_t messageType) {
    switch (messageType) {
    case l2tp::Sccrq:
        return "SCCRQ";
    case l2tp::Sccrp:
        return "SCCRP";
    case l2tp::Scccn:
        return "SCCCN";
    case l2tp::StopCcn:
        return "StopCCN";
    case l2tp::Hello:
        return "HELLO";
    case l2tp::Ocrq:
        return "OCRQ";
    case l2tp::Ocrp:
        return "OCRP";
    case l2tp::Occn:
        return "OCCN";
    case l2tp::Icrq:
        return "ICRQ";
    case l2tp::Icrp:
        return "ICRP";
    case l2tp::Iccn:
        return "ICCN";
    case l2tp::Cdn:
        return "CDN";
    case l2tp::Wen:
        return "WEN";
    case l2tp::Sli:
        return "SLI";
    default:
        return "unknown";
    }
}

} // namespace vantor::tunnel
