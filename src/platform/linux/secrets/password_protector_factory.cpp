/*
 * Picks a store for a password when writing and finds the right one again when reading. Writing
 * tries the secret service first and the key file second; reading looks only at the value's
 * prefix, so values of both kinds can exist side by side. The factory settles at construction
 * whether the secret service takes part.
 */
#include "platform/linux/secrets/password_protector_factory.h"

#include "platform/linux/secrets/key_file_protector.h"
#include "platform/linux/secrets/secret_service_protector.h"
#include "platform/linux/secrets/secrets_log.h"

namespace vantor {

Q_LOGGING_CATEGORY(lcSecrets, "vantor.secrets")

PasswordProtectorChain::PasswordProtectorChain(
    std::unique_ptr<SecretServiceProtector> secretService,
    std::unique_ptr<KeyFileProtector> keyFile)
    : m_secretService(std::move(secretService)), m_keyFile(std::move(keyFile)) {}

// Defined here, where both store types are complete, because the unique_ptr members must be able
// to delete them.
PasswordProtectorChain::~PasswordProtectorChain() = default;

QString PasswordProtectorChain::protect(const QString& plain) {
    if (m_secretService) {
        const QString stored = m_secretService->protect(plain);
        if (!stored.isEmpty())
            return stored;
        qCInfo(lcSecrets) << "the secret service refused the password; using the key file";
    }
    return m_keyFile ? m_keyFile->protect(plain) : QString();
}

QString PasswordProtectorChain::unprotect(const QString& stored) {
    // A value whose store is absent gives an empty string instead of falling through, which would
    // hand out the reference itself as the password.
    if (stored.startsWith(SecretServiceProtector::Prefix))
        return m_secretService ? m_secretService->unprotect(stored) : QString();
    if (stored.startsWith(KeyFileProtector::Prefix))
        return m_keyFile ? m_keyFile->unprotect(stored) : QString();
    return stored;
}

std::unique_ptr<PasswordProtector> makePasswordProtector() {
    std::unique_ptr<SecretServiceProtector> secretService;
    if (SecretServiceProtector::serviceAnswers())
        secretService = std::make_unique<SecretServiceProtector>();
    else
        qCInfo(lcSecrets) << "no secret service answers; the password is kept under a key file";
    return std::make_unique<PasswordProtectorChain>(std::move(secretService),
                                                    std::make_unique<KeyFileProtector>());
}

} // namespace vantor
