#pragma once

#include "support/text_codec.h"

#include <QByteArray>

namespace vantor {

// The ANSI code page through iconv, by the name in the settings (GBK by default).
class IconvAnsiCodec : public AnsiCodec {
public:
    explicit IconvAnsiCodec(const QString& codePage);

    // Whether iconv knows the code page; an unknown one decodes and encodes as Latin-1.
    bool isValid() const { return m_valid; }

    QString decode(QByteArrayView bytes) const override;
    QByteArray encode(QStringView text) const override;

private:
    QByteArray m_codePage;
    bool m_valid = false;
};

} // namespace vantor
