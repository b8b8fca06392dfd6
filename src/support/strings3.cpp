/*
 * Turns the text value into a JSON object kept beside it.
 */
#include "support/strings3.h"

#include <QJsonDocument>

namespace vantor {

std::optional<QJsonObject> strings3::parseJson() {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(f_string.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Clears an earlier result, also when the text is valid JSON but an array.
        f_so = QJsonObject();
        return std::nullopt;
    }
    f_so = document.object();
    return f_so;
}

} // namespace vantor
