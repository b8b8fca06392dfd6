#pragma once

#include <cstdint>

namespace vantor::tunnel {

// Big-endian stores into memory that is already there: the headers that go in front of a packet
// in place (L2TP, GRE) and the fields rewritten in a packet on the TUN path. Inline, since they
// run per packet; readU16 and readU32 in bytes.h are their loads.
inline void storeU16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

inline void storeU32(std::uint8_t* p, std::uint32_t value) {
    storeU16(p, static_cast<std::uint16_t>(value >> 16));
    storeU16(p + 2, static_cast<std::uint16_t>(value));
}

} // namespace vantor::tunnel
