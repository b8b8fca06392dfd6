#pragma once

#include "tunnel/crypto/crypto.h"
#include "tunnel/crypto/mschap_v2.h"

namespace vantor::tunnel {

// The keys of Microsoft Point-to-Point Encryption derived from an MS-CHAPv2 exchange (RFC 3079
// section 3). Both ends know the NT password hash and the NT-Response that crossed the link,
// so both reach the same master key; from it each direction gets a start key of its own.
enum class MppeStrength { Bits40, Bits128 };

// The length of a session key: 8 bytes for 40 bits (the first three fixed), 16 for 128.
std::size_t mppeKeyLength(MppeStrength strength);
const char* mppeStrengthName(MppeStrength strength);

using MppeMasterKey = std::array<std::uint8_t, 16>;
using MppeStartKey = std::array<std::uint8_t, 16>;

MppeMasterKey mppeMasterKey(const NtHash& passwordHash, const NtResponse& ntResponse);

// The start key for one direction: isSend picks ours or the peer's, isServer says which end of
// the exchange we were (the authenticator is the server).
MppeStartKey mppeStartKey(const MppeMasterKey& masterKey, bool isSend, bool isServer);

// The first session key of a direction (the start key through SHA-1, reduced for 40 bits), and
// each following one (the same with the current key, then through RC4 with itself). Both take
// and give keys of mppeKeyLength(strength) bytes.
Bytes mppeInitialSessionKey(ByteView startKey, MppeStrength strength);
Bytes mppeNextSessionKey(ByteView startKey, ByteView currentKey, MppeStrength strength);
// The same with the caller's RC4 state, left keyed with the interim key: stateless MPPE changes
// keys before every packet, and a cipher of its own each time would cost a key set-up more.
Bytes mppeNextSessionKey(ByteView startKey, ByteView currentKey, MppeStrength strength,
                         Rc4& scratch);

// The key change of one direction, done the way stateless MPPE needs it before every packet:
// SHA-1's state over the constant start (the start key and the first pad) is taken once and
// copied for each change, and the keys stay in fixed memory, so a change allocates nothing.
class MppeKeyChanger {
public:
    MppeKeyChanger(ByteView startKey, MppeStrength strength);
    ~MppeKeyChanger(); // wipes the start key's traces
    MppeKeyChanger(const MppeKeyChanger&) = delete;
    MppeKeyChanger& operator=(const MppeKeyChanger&) = delete;

    // Replaces `key` (mppeKeyLength bytes) with the next session key and leaves `cipher` keyed
    // with it, as mppeNextSessionKey and a setKey would.
    void next(std::span<std::uint8_t> key, Rc4& cipher);

private:
    struct State;
    std::unique_ptr<State> state_;
    MppeStrength strength_;
};

} // namespace vantor::tunnel
