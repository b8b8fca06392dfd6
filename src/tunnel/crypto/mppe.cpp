#include "tunnel/crypto/mppe.h"

#include <algorithm>
#include <array>

namespace vantor::tunnel {

namespace {

constexpr std::uint16_t countSpace = 0x1000;
// How far ahead of the last count a stateless packet may lie and still be followed. Each count
// skipped costs a key change, and MPPE carries no proof of origin: a packet far ahead may be
// forged, and following it would make the genuine packets after it look late. RFC 3078 lets a
// receiver drop what it will not follow; a real link loses far fewer packets in a row.
constexpr std::uint16_t statelessJumpLimit = 256;

std::uint16_t nextCount(std::uint16_t count) {
    return static_cast<std::uint16_t>((count + 1) & mppe::CoherencyMask);
}

// How far `to` lies after `from` in the 12-bit count space.
std::uint16_t countDistance(std::uint16_t from, std::uint16_t to) {
    return static_cast<std::uint16_t>((to - from) & mppe::CoherencyMask);
}

bool isFlagPacket(std::uint16_t count) {
    return (count & 0xff) == 0xff;
}

} // namespace

MppeKeySchedule::MppeKeySchedule(const MppeStartKey& startKey, MppeStrength strength)
    : length_(mppeKeyLength(strength)), changer_(startKey, strength) {
    Bytes first = mppeInitialSessionKey(startKey, strength);
    std::copy_n(first.begin(), std::min(first.size(), sessionKey_.size()), sessionKey_.begin());
    wipe(first);
    rc4_.setKey(sessionKey());
}

MppeKeySchedule::~MppeKeySchedule() {
    wipe(sessionKey_);
}

void MppeKeySchedule::changeKey() {
    // The interim key passes through our own cipher, which is keyed afresh right after.
    changer_.next(std::span(sessionKey_).first(length_), rc4_);
}

MppeEncoder::MppeEncoder(const MppeStartKey& startKey, MppeOptions options)
    : options_(options), keys_(startKey, options.strength) {}

std::uint16_t MppeEncoder::nextHeader() {
    count_ = nextCount(count_);
    std::uint16_t header = mppe::Encrypted | count_;
    if (options_.stateless || isFlagPacket(count_) || flushNext_) {
        keys_.changeKey();
        header |= mppe::Flushed;
        flushNext_ = false;
    }
    return header;
}

bool MppeEncoder::encrypt(std::uint16_t protocol, PacketBuffer& payload) {
    if (payload.headroom() < mppe::HeaderSize + 2)
        return false;
    const std::uint16_t header = nextHeader();
    std::uint8_t* out = payload.prepend(mppe::HeaderSize + 2);
    out[0] = static_cast<std::uint8_t>(header >> 8);
    out[1] = static_cast<std::uint8_t>(header);
    out[2] = static_cast<std::uint8_t>(protocol >> 8);
    out[3] = static_cast<std::uint8_t>(protocol);
    keys_.cipher().crypt(payload.span().subspan(mppe::HeaderSize));
    return true;
}

Bytes MppeEncoder::encrypt(std::uint16_t protocol, ByteView payload) {
    const std::uint16_t header = nextHeader();
    Bytes packet;
    packet.reserve(mppe::HeaderSize + 2 + payload.size());
    appendU16(packet, header);
    appendU16(packet, protocol);
    appendBytes(packet, payload);
    keys_.cipher().crypt(std::span(packet).subspan(mppe::HeaderSize));
    return packet;
}

MppeDecoder::MppeDecoder(const MppeStartKey& startKey, MppeOptions options)
    : options_(options), keys_(startKey, options.strength) {}

MppeDecrypted MppeDecoder::decrypt(ByteView packet) {
    Bytes space(packet.size());
    const MppeDecryptedView view = decryptInto(packet, space);
    MppeDecrypted result;
    result.status = view.status;
    result.protocol = view.protocol;
    if (view.status == MppeDecrypted::Ok)
        result.payload.assign(view.payload.begin(), view.payload.end());
    return result;
}

MppeDecryptedView MppeDecoder::decryptInto(ByteView packet, std::span<std::uint8_t> space) {
    MppeDecryptedView result;
    if (space.size() < packet.size())
        return result;
    // Header and at least one byte of protocol number.
    if (packet.size() < mppe::HeaderSize + 1)
        return result;
    const std::uint16_t header = readU16(packet.data());
    const std::uint16_t count = header & mppe::CoherencyMask;
    const bool flushed = header & mppe::Flushed;
    // Only encryption was agreed: a compressed or clear packet cannot be ours.
    if (!(header & mppe::Encrypted) || (header & mppe::Compressed))
        return result;
    if (options_.stateless) {
        // Every packet is flushed; one too far behind is late, one seen already is repeated.
        const std::uint16_t ahead = countDistance(count_, count);
        if (!flushed || ahead == 0 || ahead > statelessJumpLimit)
            return result;
        for (std::uint16_t i = 0; i < ahead; ++i)
            keys_.changeKey();
        count_ = count;
    } else {
        // A flag packet always comes flushed; one that does not is not from a sound peer.
        if (isFlagPacket(count) && !flushed)
            return result;
        if (!discarding_) {
            count_ = nextCount(count_);
            if (count != count_) {
                discarding_ = true;
                result.status = MppeDecrypted::LostSync;
                return result;
            }
        } else {
            // Only a flushed packet ahead of the one we lost ends the wait: one behind it is late
            // or repeated, and following it would wrap the key schedule round the whole count
            // space, out of step with the peer for good.
            if (!flushed || countDistance(count_, count) >= countSpace / 2)
                return result;
            // The key changed at every flag packet we missed, then once more for this one.
            while ((count & ~0xffu) != (count_ & ~0xffu)) {
                keys_.changeKey();
                count_ = static_cast<std::uint16_t>((count_ + 0x100) & mppe::CoherencyMask);
            }
            discarding_ = false;
            count_ = count;
        }
        if (flushed)
            keys_.changeKey();
    }
    // The protocol number first, byte by byte: it may have been sent in its one-byte form (an
    // odd first byte). The key stream runs on into the payload, decrypted where it lands.
    ByteView cipherText = packet.subspan(mppe::HeaderSize);
    std::array<std::uint8_t, 2> protocol{cipherText[0], 0};
    keys_.cipher().crypt(std::span(protocol).first(1));
    const std::size_t protocolSize = (protocol[0] & 0x01) ? 1 : 2;
    if (cipherText.size() < protocolSize)
        return result;
    if (protocolSize == 2) {
        protocol[1] = cipherText[1];
        keys_.cipher().crypt(std::span(protocol).subspan(1));
    }
    result.protocol = protocolSize == 1 ? protocol[0] : readU16(protocol.data());
    const ByteView cipherPayload = cipherText.subspan(protocolSize);
    const std::span<std::uint8_t> clear = space.first(cipherPayload.size());
    keys_.cipher().crypt(clear, cipherPayload);
    result.payload = clear;
    result.status = MppeDecrypted::Ok;
    return result;
}

} // namespace vantor::tunnel
