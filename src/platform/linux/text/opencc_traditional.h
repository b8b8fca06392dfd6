#pragma once

#include "support/text_codec.h"

#include <mutex>

namespace vantor {

// Simplified to Traditional Chinese through OpenCC's "s2t" configuration. Phrase conversion is
// used where it keeps the text's length; otherwise each character is converted on its own, and a
// character whose Traditional form would change the length stays as it is.
//
// The dictionaries are read on the first conversion, not at construction: a user who never picks
// Traditional does not wait for them at start-up.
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
    void* handle() const; // opens OpenCC once, from whichever thread asks first
    mutable std::once_flag m_opened;
    mutable void* m_handle = nullptr;
};

} // namespace vantor
