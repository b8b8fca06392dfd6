#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace vantor {

// Port: the system's ANSI code page (GBK on a Chinese system). Bytes that do not decode become
// U+FFFD; characters that cannot be encoded become '?'. Never fails.
class AnsiCodec {
public:
    virtual ~AnsiCodec() = default;
    virtual QString decode(QByteArrayView bytes) const = 0;
    virtual QByteArray encode(QStringView text) const = 0;
};

// Port: the Simplified-to-Traditional Chinese mapping. The result has exactly as many UTF-16
// characters as the input; Latin letters, digits and characters without a Traditional form are
// unchanged.
class TraditionalConverter {
public:
    virtual ~TraditionalConverter() = default;
    virtual QString toTraditional(const QString& simplified) const = 0;
};

} // namespace vantor
