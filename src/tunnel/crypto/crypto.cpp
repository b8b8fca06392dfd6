#include "tunnel/crypto/crypto.h"

#include <cstring>
#include <nettle/arcfour.h>
#include <nettle/des.h>
#include <nettle/md4.h>
#include <nettle/md5.h>
#include <nettle/memops.h>
#include <nettle/sha1.h>
#include <string.h>
#include <utility>

namespace vantor::tunnel {

Md4Digest md4(std::initializer_list<ByteView> pieces) {
    md4_ctx ctx;
    md4_init(&ctx);
    for (const ByteView piece : pieces)
        md4_update(&ctx, piece.size(), piece.data());
    Md4Digest digest;
    md4_digest(&ctx, digest.size(), digest.data());
    return digest;
}

Md5Digest md5(std::initializer_list<ByteView> pieces) {
    md5_ctx ctx;
    md5_init(&ctx);
    for (const ByteView piece : pieces)
        md5_update(&ctx, piece.size(), piece.data());
    Md5Digest digest;
    md5_digest(&ctx, digest.size(), digest.data());
    return digest;
}

Sha1Digest sha1(std::initializer_list<ByteView> pieces) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    for (const ByteView piece : pieces)
        sha1_update(&ctx, piece.size(), piece.data());
    Sha1Digest digest;
    sha1_digest(&ctx, digest.size(), digest.data());
    return digest;
}

DesBlock desEncrypt7(std::span<const std::uint8_t, 7> key, std::span<const std::uint8_t, 8> clear) {
    // Seven bits of the 56-bit key go into the top of each key byte; the low bit is parity.
    std::uint64_t bits = 0;
    for (const std::uint8_t b : key)
        bits = (bits << 8) | b;
    std::array<std::uint8_t, DES_KEY_SIZE> expanded;
    for (std::size_t i = 0; i < expanded.size(); ++i)
        expanded[i] = static_cast<std::uint8_t>(((bits >> (49 - 7 * i)) & 0x7f) << 1);
    des_fix_parity(expanded.size(), expanded.data(), expanded.data());
    des_ctx ctx;
    // The result only reports a weak key; the schedule is set either way, and MS-CHAP must use
    // whatever key the password hash yields.
    static_cast<void>(des_set_key(&ctx, expanded.data()));
    DesBlock cipher;
    des_encrypt(&ctx, cipher.size(), cipher.data(), clear.data());
    wipe(expanded);
    return cipher;
}

struct Rc4::State {
    arcfour_ctx ctx;
};

Rc4::Rc4() : state_(std::make_unique<State>()) {
    static constexpr std::array<std::uint8_t, 1> noKey{};
    arcfour_set_key(&state_->ctx, noKey.size(), noKey.data());
}

Rc4::~Rc4() {
    wipe(std::span(reinterpret_cast<std::uint8_t*>(&state_->ctx), sizeof(state_->ctx)));
}

void Rc4::setKey(ByteView key) {
    if (key.empty() || key.size() > ARCFOUR_MAX_KEY_SIZE)
        return;
    const std::size_t length = key.size();
    if ((length & (length - 1)) != 0) {
        arcfour_set_key(&state_->ctx, length, key.data());
        return;
    }
    // The same key schedule as nettle's, for MPPE's keys (8 and 16 bytes): nettle steps through
    // the key with a division per byte, which made stateless MPPE's two schedules per packet
    // cost as much as encrypting the packet; a power-of-two length steps with a mask. The
    // result is the identical cipher state (checked against nettle's in the tests).
    static constexpr auto identity = [] {
        std::array<std::uint8_t, 256> table{};
        for (unsigned i = 0; i < table.size(); ++i)
            table[i] = static_cast<std::uint8_t>(i);
        return table;
    }();
    arcfour_ctx& ctx = state_->ctx;
    std::memcpy(ctx.S, identity.data(), identity.size());
    const std::size_t mask = length - 1;
    std::uint8_t j = 0;
    for (unsigned i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + ctx.S[i] + key[i & mask]);
        std::swap(ctx.S[i], ctx.S[j]);
    }
    ctx.i = 0;
    ctx.j = 0;
}

void Rc4::crypt(std::span<std::uint8_t> data) {
    arcfour_crypt(&state_->ctx, data.size(), data.data(), data.data());
}

void Rc4::crypt(std::span<std::uint8_t> out, ByteView in) {
    if (out.size() >= in.size())
        arcfour_crypt(&state_->ctx, in.size(), out.data(), in.data());
}

bool equalInConstantTime(ByteView a, ByteView b) {
    return a.size() == b.size() && memeql_sec(a.data(), b.data(), a.size()) != 0;
}

void wipe(std::span<std::uint8_t> secret) {
    // glibc's explicit_bzero is a memset the optimiser must keep: as safe as a volatile loop,
    // and it runs on every key change of stateless MPPE.
    if (!secret.empty())
        ::explicit_bzero(secret.data(), secret.size());
}

} // namespace vantor::tunnel
