#pragma once

#include <QString>

namespace vantor {

// Port: protection of the remembered password for the current user. The protected text is what
// the registry value holds; it never contains the password in clear.
class PasswordProtector {
public:
    virtual ~PasswordProtector() = default;

    // The text to store for the password; "" when it cannot be protected (nothing is stored in
    // clear instead).
    virtual QString protect(const QString& plain) = 0;
    // The password behind a stored text. A text not in protected form is the password itself and
    // comes back unchanged; a protected text that cannot be read back gives "".
    virtual QString unprotect(const QString& stored) = 0;
};

} // namespace vantor
