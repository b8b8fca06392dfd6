#pragma once

#include "tunnel/base/bytes.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace vantor::tunnel {

// Thin wrappers over nettle: PPP authentication needs these primitives and nothing here
// implements one by hand.
using Md4Digest = std::array<std::uint8_t, 16>;
using Md5Digest = std::array<std::uint8_t, 16>;
using Sha1Digest = std::array<std::uint8_t, 20>;
using DesBlock = std::array<std::uint8_t, 8>;

// Each digest is taken over the pieces in order, as if they were one run of bytes.
Md4Digest md4(std::initializer_list<ByteView> pieces);
Md5Digest md5(std::initializer_list<ByteView> pieces);
Sha1Digest sha1(std::initializer_list<ByteView> pieces);

// DES in ECB mode on one block with a 56-bit key given as 7 bytes, spread over 8 key bytes
// with parity bits the way MS-CHAP does it.
DesBlock desEncrypt7(std::span<const std::uint8_t, 7> key, std::span<const std::uint8_t, 8> clear);

// The RC4 (ARCFOUR) stream cipher that MPPE uses, keyed with 1 to 256 bytes. Encryption and
// decryption are the same operation; the key stream runs on across calls until setKey starts
// it again. The cipher state is wiped when it goes away.
class Rc4 {
public:
    Rc4();
    ~Rc4();
    Rc4(const Rc4&) = delete;
    Rc4& operator=(const Rc4&) = delete;
    void setKey(ByteView key);
    void crypt(std::span<std::uint8_t> data);
    // The same from `in` to `out` (at least as long), which saves a copy when the clear text
    // must land elsewhere anyway.
    void crypt(std::span<std::uint8_t> out, ByteView in);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Compares two secrets in time that does not depend on where they differ.
bool equalInConstantTime(ByteView a, ByteView b);

// Overwrites memory that held a secret, in a way the optimiser cannot drop.
void wipe(std::span<std::uint8_t> secret);

} // namespace vantor::tunnel
