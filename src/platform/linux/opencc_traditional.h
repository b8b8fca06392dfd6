#pragma once

#include "support/text_codec.h"

namespace vantor {

// Simplified to Traditional Chinese through OpenCC's "s2t" configuration. Phrase conversion is
// used where it keeps the text's length; otherwise each character is converted on its own, and a
// character whose Traditional form would change the length stays as it is.
class OpenccTraditional : public TraditionalConverter {
public:
    OpenccTraditional();
    ~OpenccTraditional() override;
    OpenccTraditional(const OpenccTraditional&) = delete;
    OpenccTraditional& operator=(const OpenccTraditional&) = delete;

    bool isValid() const;
    QString toTraditional(const QString& simplified) const override;

private:
    QString convert(const QString& text) const;
    void* m_handle;
};

} // namespace vantor
