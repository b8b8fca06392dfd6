#pragma once

#include "tunnel/base/packet_buffer.h"
#include "tunnel/crypto/mppe_keys.h"

namespace vantor::tunnel {

// MPPE packets (RFC 3078): two header bytes (flags A, B, C, D and a 12-bit coherency count),
// then the PPP protocol number and the data, RC4-encrypted. Stateless mode changes the key
// before every packet; stateful mode keeps the RC4 stream running and changes the key every 256
// packets (the "flag" packets, count ending in FF), or when the peer asks with a CCP
// Reset-Request after it lost a packet. The flushed bit (A) tells the receiver the key changed
// before this packet.
struct MppeOptions {
    MppeStrength strength = MppeStrength::Bits128;
    bool stateless = true;
    bool operator==(const MppeOptions&) const = default;
};

namespace mppe {
inline constexpr std::uint16_t CoherencyMask = 0x0fff;
inline constexpr std::uint16_t Flushed = 0x8000;    // A
inline constexpr std::uint16_t Compressed = 0x2000; // C (MPPC, which this engine never sends)
inline constexpr std::uint16_t Encrypted = 0x1000;  // D
inline constexpr std::size_t HeaderSize = 2;
} // namespace mppe

// One direction's session keys: the start key and the key in use, with the RC4 state it feeds.
class MppeKeySchedule {
public:
    MppeKeySchedule(const MppeStartKey& startKey, MppeStrength strength);
    ~MppeKeySchedule();
    MppeKeySchedule(const MppeKeySchedule&) = delete;
    MppeKeySchedule& operator=(const MppeKeySchedule&) = delete;

    // The next session key; the RC4 stream starts afresh with it.
    void changeKey();
    Rc4& cipher() { return rc4_; }
    ByteView sessionKey() const { return std::span(sessionKey_).first(length_); }

private:
    std::size_t length_;
    MppeKeyChanger changer_;
    std::array<std::uint8_t, 16> sessionKey_{};
    Rc4 rc4_;
};

class MppeEncoder {
public:
    MppeEncoder(const MppeStartKey& startKey, MppeOptions options);

    // The MPPE packet (the payload of a PPP frame of protocol 0x00FD) for one frame's protocol
    // and data.
    Bytes encrypt(std::uint16_t protocol, ByteView payload);
    // The same in place: the payload becomes the MPPE packet. False (nothing counted) when the
    // headroom is used up.
    bool encrypt(std::uint16_t protocol, PacketBuffer& payload);
    // The peer lost packets (stateful mode): the next packet goes out with a new key, flushed.
    void resetRequested() { flushNext_ = true; }
    std::uint16_t coherencyCount() const { return count_; }

private:
    // The next packet's header, with the key changed when it goes out flushed.
    std::uint16_t nextHeader();

    MppeOptions options_;
    MppeKeySchedule keys_;
    std::uint16_t count_ = mppe::CoherencyMask; // the first packet carries 0
    bool flushNext_ = false;
};

struct MppeDecrypted {
    enum Status {
        Ok,
        Dropped,  // malformed, late, repeated, or waiting for a flushed packet
        LostSync, // stateful: a packet was lost; ask the peer to flush (CCP Reset-Request)
    } status = Dropped;
    std::uint16_t protocol = 0;
    Bytes payload;
};

// A decrypted packet whose payload lies in memory the caller gave.
struct MppeDecryptedView {
    MppeDecrypted::Status status = MppeDecrypted::Dropped;
    std::uint16_t protocol = 0;
    ByteView payload;
};

class MppeDecoder {
public:
    MppeDecoder(const MppeStartKey& startKey, MppeOptions options);
    MppeDecrypted decrypt(ByteView packet);
    // The same, with the clear payload written to `space` (as long as the packet at least;
    // Dropped otherwise), so the packet path allocates nothing.
    MppeDecryptedView decryptInto(ByteView packet, std::span<std::uint8_t> space);
    // Stateful mode: waiting for the flushed packet that follows our Reset-Request.
    bool discarding() const { return discarding_; }

private:
    MppeOptions options_;
    MppeKeySchedule keys_;
    std::uint16_t count_ = mppe::CoherencyMask;
    bool discarding_ = false;
};

} // namespace vantor::tunnel
