#include "tunnel/crypto/mppe_keys.h"

#include <algorithm>
#include <nettle/sha1.h>

namespace vantor::tunnel {

namespace {

constexpr std::string_view magic1 = "This is the MPPE Master Key";
constexpr std::string_view magic2 =
    "On the client side, this is the send key; on the server side, it is the receive key.";
constexpr std::string_view magic3 =
    "On the client side, this is the receive key; on the server side, it is the send key.";

constexpr std::array<std::uint8_t, 40> shsPad1 = {};
constexpr auto shsPad2 = [] {
    std::array<std::uint8_t, 40> pad{};
    pad.fill(0xf2);
    return pad;
}();

// GetNewKeyFromSHA of RFC 3079 section 3.4, cut to the key's length.
Bytes newKeyFromSha(ByteView startKey, ByteView sessionKey) {
    Sha1Digest digest = sha1({startKey, shsPad1, sessionKey, shsPad2});
    Bytes key(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(sessionKey.size()));
    wipe(digest);
    return key;
}

// A 40-bit key keeps its last five bytes; the first three are fixed (RFC 3079 section 3.1).
void reduce(Bytes& key, MppeStrength strength) {
    if (strength == MppeStrength::Bits40 && key.size() >= 3) {
        key[0] = 0xd1;
        key[1] = 0x26;
        key[2] = 0x9e;
    }
}

} // namespace

std::size_t mppeKeyLength(MppeStrength strength) {
    return strength == MppeStrength::Bits40 ? 8 : 16;
}

const char* mppeStrengthName(MppeStrength strength) {
    return strength == MppeStrength::Bits40 ? "MPPE-40" : "MPPE-128";
}

MppeMasterKey mppeMasterKey(const NtHash& passwordHash, const NtResponse& ntResponse) {
    NtHash hashHash = md4({passwordHash});
    Sha1Digest digest = sha1({hashHash, ntResponse, viewOf(magic1)});
    MppeMasterKey master;
    std::copy_n(digest.begin(), master.size(), master.begin());
    wipe(hashHash);
    wipe(digest);
    return master;
}

MppeStartKey mppeStartKey(const MppeMasterKey& masterKey, bool isSend, bool isServer) {
    // The client's send key is the server's receive key, and the other way round.
    const std::string_view magic = isSend == isServer ? magic3 : magic2;
    Sha1Digest digest = sha1({masterKey, shsPad1, viewOf(magic), shsPad2});
    MppeStartKey start;
    std::copy_n(digest.begin(), start.size(), start.begin());
    wipe(digest);
    return start;
}

Bytes mppeInitialSessionKey(ByteView startKey, MppeStrength strength) {
    const ByteView start = startKey.first(std::min(startKey.size(), mppeKeyLength(strength)));
    Bytes key = newKeyFromSha(start, start);
    reduce(key, strength);
    return key;
}

Bytes mppeNextSessionKey(ByteView startKey, ByteView currentKey, MppeStrength strength) {
    Rc4 rc4;
    return mppeNextSessionKey(startKey, currentKey, strength, rc4);
}

Bytes mppeNextSessionKey(ByteView startKey, ByteView currentKey, MppeStrength strength,
                         Rc4& scratch) {
    const std::size_t length = mppeKeyLength(strength);
    Bytes key = newKeyFromSha(startKey.first(std::min(startKey.size(), length)),
                              currentKey.first(std::min(currentKey.size(), length)));
    scratch.setKey(key);
    scratch.crypt(key);
    reduce(key, strength);
    return key;
}

struct MppeKeyChanger::State {
    sha1_ctx afterStart; // SHA-1 over the start key and shsPad1
    std::size_t length = 0;
};

MppeKeyChanger::MppeKeyChanger(ByteView startKey, MppeStrength strength)
    : state_(std::make_unique<State>()), strength_(strength) {
    state_->length = mppeKeyLength(strength);
    const ByteView start = startKey.first(std::min(startKey.size(), state_->length));
    sha1_init(&state_->afterStart);
    sha1_update(&state_->afterStart, start.size(), start.data());
    sha1_update(&state_->afterStart, shsPad1.size(), shsPad1.data());
}

MppeKeyChanger::~MppeKeyChanger() {
    wipe(
        std::span(reinterpret_cast<std::uint8_t*>(&state_->afterStart), sizeof state_->afterStart));
}

void MppeKeyChanger::next(std::span<std::uint8_t> key, Rc4& cipher) {
    const std::size_t length = std::min(key.size(), state_->length);
    sha1_ctx ctx = state_->afterStart;
    sha1_update(&ctx, length, key.data());
    sha1_update(&ctx, shsPad2.size(), shsPad2.data());
    std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest;
    sha1_digest(&ctx, digest.size(), digest.data());
    const std::span<std::uint8_t> interim = std::span(digest).first(length);
    cipher.setKey(interim);
    cipher.crypt(key.first(length), interim);
    if (strength_ == MppeStrength::Bits40 && length >= 3) {
        key[0] = 0xd1;
        key[1] = 0x26;
        key[2] = 0x9e;
    }
    cipher.setKey(key.first(length));
    wipe(digest);
    wipe(std::span(reinterpret_cast<std::uint8_t*>(&ctx), sizeof ctx));
}

} // namespace vantor::tunnel
