#include "form_data.h"

#include <QByteArray>

namespace vantor::refserver {

QString percentDecode(std::string_view text) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(
        QByteArray(text.data(), static_cast<qsizetype>(text.size()))));
}

FormFields parseForm(std::string_view text) {
    FormFields fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t equals = piece.find('=');
            const QString name = percentDecode(piece.substr(0, equals));
            const QString value = equals == std::string_view::npos
                                      ? QString()
                                      : percentDecode(piece.substr(equals + 1));
            if (!fields.contains(name))
                fields.insert(name, value);
        }
        start = end + 1;
    }
    return fields;
}

} // namespace vantor::refserver
