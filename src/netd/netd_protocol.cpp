/*
 * Turns requests and replies into length-prefixed messages and back, without any I/O and without
 * state kept between calls. A receiver asks frameLength whether a whole message has arrived,
 * strips the four prefix bytes and hands the payload to decodeRequest or decodeReply. Nothing on
 * the wire names its fields, so encodeRequest and readFields must list them in the same order and
 * change together. A payload that does not fit exactly is refused: decodeRequest gives the status
 * to answer with, decodeReply gives nothing.
 */
#include "netd/netd_protocol.h"

#include <algorithm>

namespace vantor::netd {

using tunnel::appendU16;
using tunnel::appendU32;
using tunnel::appendU8;
using tunnel::ByteReader;
using tunnel::Bytes;
using tunnel::ByteView;

namespace {

constexpr std::size_t LengthPrefix = 4;

// The length counts the payload alone, without its own four bytes; frameLength adds them back. A
// Hello payload of 8 bytes (version 2, operation 2, number 4) goes out as 12.
Bytes framed(const Bytes& payload) {
    Bytes out;
    out.reserve(LengthPrefix + payload.size());
    appendU32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Interface indexes travel as unsigned 32-bit values and are cast back here, so -1 is sent as
// 0xFFFFFFFF and read as -1. No range is checked at this point.
bool readIndex(ByteReader& reader, std::int32_t& index) {
    std::uint32_t raw = 0;
    if (!reader.u32(raw))
        return false;
    index = static_cast<std::int32_t>(raw);
    return true;
}

// The operation's fields; false when the payload is shorter than they are.
bool readFields(ByteReader& in, Request& r) {
    switch (r.operation) {
    case Operation::Hello:
    case Operation::KeepDns:
    case Operation::ClearGuard:
        return true;
    case Operation::SetGuard: {
        std::uint8_t count = 0;
        if (!in.u32(r.flags) || !in.u32(r.address) || !in.u8(count))
            return false;
        // The count must agree with the addresses that follow: too high a count runs out of
        // payload, too low a one leaves bytes over, which decodeRequest refuses. The counter is as
        // narrow as the count but stops at 255 at the latest, so it does not wrap.
        for (std::uint8_t i = 0; i < count; ++i) {
            Ipv4 host = 0;
            if (!in.u32(host))
                return false;
            r.hosts.push_back(host);
        }
        return true;
    }
    case Operation::OpenTun: {
        std::uint8_t length = 0;
        tunnel::ByteView name;
        if (!in.u32(r.flags) || !in.u8(length) || !in.take(length, name))
            return false;
        r.name = tunnel::textOf(name);
        return true;
    }
    case Operation::ConfigureTun:
        return readIndex(in, r.interfaceIndex) && in.u32(r.address) && in.u32(r.peer) &&
               in.u16(r.mtu);
    case Operation::OpenGre:
    case Operation::ClaimServer:
        return in.u32(r.address);
    case Operation::OpenGreCall:
        return in.u32(r.address) && in.u16(r.callId);
    case Operation::BindGreCall:
        return in.u32(r.address) && in.u16(r.callId) && in.u16(r.peerCallId);
    case Operation::AddTunnelRoutes:
        return readIndex(in, r.interfaceIndex) && in.u32(r.address);
    case Operation::RemoveTunnelRoutes:
    case Operation::RevertDns:
        return readIndex(in, r.interfaceIndex);
    // The index comes last here, while the other operations that carry one send it first.
    case Operation::AddBypassRoute:
    case Operation::DeleteBypassRoute:
        return in.u32(r.address) && in.u32(r.peer) && readIndex(in, r.interfaceIndex);
    case Operation::SetDns: {
        std::uint8_t count = 0;
        if (!readIndex(in, r.interfaceIndex) || !in.u8(count))
            return false;
        for (std::uint8_t i = 0; i < count; ++i) {
            Ipv4 server = 0;
            if (!in.u32(server))
                return false;
            r.servers.push_back(server);
        }
        return true;
    }
    }
    return false;
}

// A range check is enough because the operations are numbered from 1 to 16 without gaps. One added
// after BindGreCall needs a new upper bound here, or it is answered with UnknownOperation before
// its fields are read.
bool knownOperation(std::uint16_t value) {
    return value >= static_cast<std::uint16_t>(Operation::Hello) &&
           value <= static_cast<std::uint16_t>(Operation::BindGreCall);
}

} // namespace

Bytes encodeRequest(const Request& r) {
    Bytes p;
    appendU16(p, ProtocolVersion);
    appendU16(p, static_cast<std::uint16_t>(r.operation));
    appendU32(p, r.id);
    const auto index = static_cast<std::uint32_t>(r.interfaceIndex);
    switch (r.operation) {
    case Operation::Hello:
    case Operation::KeepDns:
    case Operation::ClearGuard:
        break;
    case Operation::SetGuard:
        appendU32(p, r.flags);
        appendU32(p, r.address);
        // The count byte and the loop below are cut at the same 255, the most one byte can say, so
        // they agree.
        appendU8(p, static_cast<std::uint8_t>(std::min<std::size_t>(r.hosts.size(), 255)));
        for (std::size_t i = 0; i < r.hosts.size() && i < 255; ++i)
            appendU32(p, r.hosts[i]);
        break;
    case Operation::OpenTun:
        appendU32(p, r.flags);
        appendU8(p, static_cast<std::uint8_t>(std::min<std::size_t>(r.name.size(), 255)));
        tunnel::appendText(p, std::string_view(r.name).substr(0, 255));
        break;
    case Operation::ConfigureTun:
        appendU32(p, index);
        appendU32(p, r.address);
        appendU32(p, r.peer);
        appendU16(p, r.mtu);
        break;
    case Operation::OpenGre:
    case Operation::ClaimServer:
        appendU32(p, r.address);
        break;
    case Operation::OpenGreCall:
        appendU32(p, r.address);
        appendU16(p, r.callId);
        break;
    case Operation::BindGreCall:
        appendU32(p, r.address);
        appendU16(p, r.callId);
        appendU16(p, r.peerCallId);
        break;
    case Operation::AddTunnelRoutes:
        appendU32(p, index);
        appendU32(p, r.address);
        break;
    case Operation::RemoveTunnelRoutes:
    case Operation::RevertDns:
        appendU32(p, index);
        break;
    case Operation::AddBypassRoute:
    case Operation::DeleteBypassRoute:
        appendU32(p, r.address);
        appendU32(p, r.peer);
        appendU32(p, index);
        break;
    case Operation::SetDns:
        appendU32(p, index);
        appendU8(p, static_cast<std::uint8_t>(std::min<std::size_t>(r.servers.size(), 255)));
        for (std::size_t i = 0; i < r.servers.size() && i < 255; ++i)
            appendU32(p, r.servers[i]);
        break;
    }
    return framed(p);
}

Bytes encodeReply(const Reply& r) {
    Bytes p;
    appendU16(p, ProtocolVersion);
    appendU16(p, static_cast<std::uint16_t>(r.status));
    appendU32(p, r.id);
    appendU32(p, static_cast<std::uint32_t>(r.interfaceIndex));
    appendU32(p, r.flags);
    // The text is cut to what fits in a message, never the other way round.
    const std::size_t room = MaxMessageSize - p.size() - 2;
    // Sixteen bytes are in the payload already and the text's length takes two more, so at most
    // 494 bytes of text go out and the payload ends at 512 or below.
    const std::string_view text = std::string_view(r.text).substr(0, room);
    appendU16(p, static_cast<std::uint16_t>(text.size()));
    tunnel::appendText(p, text);
    return framed(p);
}

DecodedRequest decodeRequest(ByteView payload) {
    DecodedRequest out;
    ByteReader in(payload);
    std::uint16_t version = 0;
    std::uint16_t operation = 0;
    // The number is read before version and operation are judged, so a refusal of either can still
    // carry it back to the sender.
    if (!in.u16(version) || !in.u16(operation) || !in.u32(out.request.id)) {
        out.status = Status::Malformed;
        return out;
    }
    if (version != ProtocolVersion) {
        out.status = Status::BadVersion;
        return out;
    }
    if (!knownOperation(operation)) {
        out.status = Status::UnknownOperation;
        return out;
    }
    out.request.operation = static_cast<Operation>(operation);
    // Leftover bytes are as wrong as missing ones: OpenGre takes 12 bytes in all, and 11 or 13
    // both end as Malformed. The request may then be partly filled, so the status has to be looked
    // at first.
    if (!readFields(in, out.request) || in.remaining() != 0)
        out.status = Status::Malformed;
    return out;
}

std::optional<Reply> decodeReply(ByteView payload) {
    ByteReader in(payload);
    Reply r;
    std::uint16_t version = 0;
    std::uint16_t status = 0;
    std::uint32_t index = 0;
    std::uint16_t length = 0;
    ByteView text;
    if (!in.u16(version) || version != ProtocolVersion || !in.u16(status) || !in.u32(r.id) ||
        !in.u32(index) || !in.u32(r.flags) || !in.u16(length) || !in.take(length, text) ||
        in.remaining() != 0)
        return std::nullopt;
    // Any 16-bit value is let through here; one that Status does not list gets the fallback text
    // of statusName.
    r.status = static_cast<Status>(status);
    r.interfaceIndex = static_cast<std::int32_t>(index);
    r.text = tunnel::textOf(text);
    return r;
}

std::optional<std::size_t> frameLength(ByteView buffer) {
    // Zero cannot be mistaken for a finished message, because even an empty payload makes a frame
    // of 4 bytes.
    if (buffer.size() < LengthPrefix)
        return 0;
    const std::size_t length = tunnel::readU32(buffer.data());
    // Judged as soon as the prefix is there, so an announced length of 513 is refused at once and
    // not after its payload has been collected.
    if (length > MaxMessageSize)
        return std::nullopt;
    if (buffer.size() < LengthPrefix + length)
        return 0;
    return LengthPrefix + length;
}

const char* statusName(Status status) {
    switch (status) {
    case Status::Ok:
        return "ok";
    case Status::BadVersion:
        return "unsupported protocol version";
    case Status::Malformed:
        return "malformed request";
    case Status::UnknownOperation:
        return "unknown operation";
    case Status::NotPermitted:
        return "not permitted";
    case Status::NotYours:
        return "not held by this connection";
    case Status::Invalid:
        return "invalid argument";
    case Status::Failed:
        return "the system refused the change";
    case Status::Unavailable:
        return "no resolver service runs";
    case Status::Exhausted:
        return "limit of this connection reached";
    }
    return "unknown status";
}

} // namespace vantor::netd
