/*
 * Moves the text value between memory and files or Qt resources. Loads assign f_string only after
 * a successful open, and loadFile trims the text while loadResource keeps it exact.
 */
#include "support/strings2.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace vantor {

namespace {

// encodingForData gives no result without a byte-order mark, which selects the UTF-8 fallback.
QString decodeText(const QByteArray& bytes) {
    const auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    return decoder.decode(bytes);
}

} // namespace

bool strings2::loadFile(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    f_string = trimControls(decodeText(file.readAll()));
    return true;
}

bool strings2::saveFile(const QString& path) const {
    QSaveFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = f_string.toUtf8();
    // The target is replaced only by commit; a short write skips it and leaves the old file in
    // place.
    return file.write(bytes) == bytes.size() && file.commit();
}

bool strings2::loadResource(const QString& path) {
    // ":/a/b", "/a/b" and "a/b" all end up as ":/a/b".
    QString name = path;
    if (name.startsWith(QLatin1String(":/")))
        name.remove(0, 2);
    else if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    QFile file(QStringLiteral(":/") + name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    f_string = decodeText(file.readAll());
    return true;
}

} // namespace vantor
