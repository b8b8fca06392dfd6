/*
 * Hashes the UTF-8 form of a text and spells the 16-byte digest in hexadecimal.
 */
#include "service/md5_hex.h"

#include <QCryptographicHash>

namespace vantor {

QString md5Hex(const QString& text) {
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex());
}

} // namespace vantor
