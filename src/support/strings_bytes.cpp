// Byte, code-page and trace operations of the text value.
#include "support/strings.h"
#include "support/text_codec.h"

#include <QDebug>

namespace vantor {

namespace {

// Cuts at the first zero byte, as for a C string, without copying; bytes that hold no zero are
// taken whole.
QByteArrayView upToZero(QByteArrayView bytes) {
    const qsizetype zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.first(zero);
}

} // namespace

void strings::base64Decode(bool store, const AnsiCodec& codec) {
    if (!store)
        return;
    // Base64 works on bytes, so the text passes through the code page both ways. fromBase64 skips
    // characters outside its alphabet instead of failing.
    f_string = codec.decode(QByteArray::fromBase64(codec.encode(f_string)));
}

void strings::fromBytes(QByteArrayView bytes, const AnsiCodec& codec) {
    f_string = codec.decode(upToZero(bytes));
}

void strings::fromByteDigits(QByteArrayView bytes) {
    // Bytes 4A 0F 00 31 give "4a0f".
    f_string = QString::fromLatin1(upToZero(bytes).toByteArray().toHex());
}

void strings::debugTrace(const QString& text) {
    qDebug().noquote() << QStringLiteral("strings: ") + text;
}

} // namespace vantor
