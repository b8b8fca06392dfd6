/*
 * Cuts text at a separator into a free-length or fixed-length list of pieces, the latter built on
 * the former.
 */
#include "support/split.h"

namespace vantor {

QStringList splitAll(const QString& text, const QString& separator) {
    if (separator.isEmpty())
        return {text};
    QStringList pieces;
    qsizetype from = 0;
    // "a,,b," gives "a", "b" and "": the empty middle piece is dropped, while the empty remainder
    // is kept.
    for (qsizetype at = text.indexOf(separator); at >= 0; at = text.indexOf(separator, from)) {
        if (at > from)
            pieces << text.mid(from, at - from);
        from = at + separator.size();
    }
    pieces << text.mid(from);
    return pieces;
}

QStringList splitPieces(const QString& text, const QString& separator, int count) {
    QStringList pieces = splitAll(text, separator);
    if (pieces.size() > count)
        pieces.resize(count);
    while (pieces.size() < count)
        pieces << QString();
    return pieces;
}

} // namespace vantor
