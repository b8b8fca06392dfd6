#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/base/random_source.h"
#include "tunnel/ppp/ipcp.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <memory>

// Small conversions between the engine's byte vectors and what QtTest can show and compare.
namespace tunneltest {

inline QByteArray qbytes(vantor::tunnel::ByteView bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

inline vantor::tunnel::Bytes bytes(const QByteArray& data) {
    return vantor::tunnel::Bytes(data.begin(), data.end());
}

// Bytes written as hexadecimal digits with optional spaces, as the RFCs print them.
inline vantor::tunnel::Bytes hex(const char* digits) {
    return bytes(QByteArray::fromHex(QByteArray(digits).replace(' ', "")));
}

inline QByteArray hexOf(vantor::tunnel::ByteView bytes) {
    return qbytes(bytes).toHex();
}

// An IPv4 address in host order from its four octets.
constexpr vantor::tunnel::Ipv4 ip(int a, int b, int c, int d) {
    using vantor::tunnel::Ipv4;
    return (Ipv4(a) << 24) | (Ipv4(b) << 16) | (Ipv4(c) << 8) | Ipv4(d);
}

// A repeatable random source: each byte is the previous one plus `step`, starting from `seed`.
inline vantor::tunnel::RandomSource seeded(std::uint8_t seed, std::uint8_t step) {
    auto next = std::make_shared<std::uint8_t>(seed);
    return [next, step](std::span<std::uint8_t> out) {
        for (std::uint8_t& b : out)
            b = (*next += step);
    };
}

} // namespace tunneltest
