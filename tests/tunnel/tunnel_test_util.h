#pragma once

#include "tunnel/bytes.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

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

} // namespace tunneltest
