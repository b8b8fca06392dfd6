/*
 * Strips U+0020 from a copy, leaving the caller's text unchanged.
 */
#include "service/space_remover.h"

namespace vantor {

QString removeSpaces(const QString& text) {
    QString result = text;
    result.remove(u' ');
    return result;
}

} // namespace vantor
