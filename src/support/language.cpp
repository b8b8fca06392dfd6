#include "support/language.h"

namespace vantor {

QString Language::pick(const QString& english, const QString& simplified) const {
    return m_index == English ? english : chinese(simplified);
}

QString Language::chinese(const QString& simplified) const {
    return m_index == Traditional ? m_converter.toTraditional(simplified) : simplified;
}

QString Language::serviceSuffix() const {
    switch (m_index) {
    case English:
        return QStringLiteral("_en");
    case Traditional:
        return QStringLiteral("_tw");
    default:
        return {};
    }
}

} // namespace vantor
