#pragma once

#include "tunnel/bytes.h"

#include <array>
#include <cstdint>
#include <initializer_list>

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

// Compares two secrets in time that does not depend on where they differ.
bool equalInConstantTime(ByteView a, ByteView b);

// Overwrites memory that held a secret, in a way the optimiser cannot drop.
void wipe(std::span<std::uint8_t> secret);

} // namespace vantor::tunnel
