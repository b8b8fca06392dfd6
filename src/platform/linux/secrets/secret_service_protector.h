#pragma once

#include "support/password_protector.h"

#include <chrono>

namespace vantor {

// Password protection in the user's secret service (GNOME Keyring, KWallet) through libsecret:
// the password is stored under the schema "org.vantor.Password" with the attribute "account", and
// the registry holds only the reference "vantor-secret:v1:<account>". Every call gives up after
// its timeout (a locked keyring waiting on a prompt, a service that stopped answering) and then
// fails as described by the port.
class SecretServiceProtector : public PasswordProtector {
public:
    static constexpr QLatin1StringView Prefix{"vantor-secret:"};

    explicit SecretServiceProtector(const QString& account = QStringLiteral("vantorpub"),
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

    QString protect(const QString& plain) override;
    QString unprotect(const QString& stored) override;

    // Whether a secret service runs on the session bus and answers a ping within the timeout.
    // Never starts a bus or a service.
    static bool serviceAnswers(std::chrono::milliseconds timeout = std::chrono::seconds(1));

private:
    QString m_account;
    std::chrono::milliseconds m_timeout;
};

} // namespace vantor
