#include "tunnel/base/random_source.h"

#include <array>
#include <memory>
#include <random>

namespace vantor::tunnel {

RandomSource systemRandom() {
    auto device = std::make_shared<std::random_device>();
    return [device](std::span<std::uint8_t> out) {
        for (std::uint8_t& byte : out)
            byte = static_cast<std::uint8_t>((*device)());
    };
}

std::uint32_t randomU32(const RandomSource& random) {
    std::array<std::uint8_t, 4> bytes{};
    random(bytes);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

std::uint16_t randomU16(const RandomSource& random) {
    return static_cast<std::uint16_t>(randomU32(random));
}

} // namespace vantor::tunnel
