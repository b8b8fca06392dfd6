#pragma once

#include "support/password_protector.h"

#include <memory>

namespace vantor {

class KeyFileProtector;
class SecretServiceProtector;

// Protects with the secret service when one is given, falling back to the key file when the
// service refuses; reads back a value written by either, whichever runs now, and takes any other
// value as the plain password.
class PasswordProtectorChain : public PasswordProtector {
public:
    PasswordProtectorChain(std::unique_ptr<SecretServiceProtector> secretService,
                           std::unique_ptr<KeyFileProtector> keyFile);
    ~PasswordProtectorChain() override;

    QString protect(const QString& plain) override;
    QString unprotect(const QString& stored) override;

private:
    std::unique_ptr<SecretServiceProtector> m_secretService;
    std::unique_ptr<KeyFileProtector> m_keyFile;
};

// The protector of this session: the secret service when one answers now (asked once, briefly),
// otherwise the per-user key file.
std::unique_ptr<PasswordProtector> makePasswordProtector();

} // namespace vantor
