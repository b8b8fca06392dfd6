#pragma once

#include <cstdint>
#include <string>

namespace vantor::tunnel {

// An IPv4 address in host order as dotted text ("192.0.2.1"), for logs, rulesets and files.
inline std::string ipv4Text(std::uint32_t address) {
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 255) + '.' +
           std::to_string((address >> 8) & 255) + '.' + std::to_string(address & 255);
}

} // namespace vantor::tunnel
