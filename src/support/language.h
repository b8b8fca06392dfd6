#pragma once

#include "support/text_codec.h"

#include <QString>

namespace vantor {

// The interface language, program-wide: 0 before any switch (Simplified texts), 1 Simplified
// Chinese, 2 English, 3 Traditional Chinese. Only English and Simplified texts exist in the code;
// Traditional ones are made from the Simplified text at run time.
class Language {
public:
    static constexpr int Initial = 0;
    static constexpr int Simplified = 1;
    static constexpr int English = 2;
    static constexpr int Traditional = 3;

    explicit Language(const TraditionalConverter& converter) : m_converter(converter) {}

    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }

    // The text for the current language: the English text for 2, the Simplified text converted
    // for 3, the Simplified text otherwise.
    QString pick(const QString& english, const QString& simplified) const;
    // A Simplified text as the current language shows it (converted for 3, else unchanged).
    QString chinese(const QString& simplified) const;

    // Inserted before ".php" of the service paths that have language variants.
    QString serviceSuffix() const;

private:
    const TraditionalConverter& m_converter;
    int m_index = Initial;
};

} // namespace vantor
