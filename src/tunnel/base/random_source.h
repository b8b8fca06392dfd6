#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace vantor::tunnel {

// Where the engine's unpredictable values come from: magic numbers, challenges, tunnel and
// session ids. Tests pass a seeded source to replay exchanges; the engine uses systemRandom().
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

// The operating system's random numbers (std::random_device).
RandomSource systemRandom();

std::uint32_t randomU32(const RandomSource& random);
std::uint16_t randomU16(const RandomSource& random);

} // namespace vantor::tunnel
