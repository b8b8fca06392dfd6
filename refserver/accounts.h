#pragma once

#include "store.h"
#include "support/settings.h"

#include <QString>
#include <functional>
#include <optional>

namespace vantor::refserver {

enum class AccountState { Valid, Expired, UsedUp, Wrong };

struct AccountCheck {
    AccountState state = AccountState::Wrong;
    std::optional<AccountRecord> account; // set unless Wrong
    int daysLeft = 0;                     // whole days, rounded up; 0 unless Valid
};

struct NewAccount {
    QString name;
    QString password;
    qint64 expiresAt = 0;
    bool freeTest = false;
    int maxOnline = 1;
    ContactDetails contact;
};

enum class RegistrationResult { Closed, Duplicate, Invalid, Ok };
enum class TopUpResult { WrongAccount, WrongCard, ExpiredCard, Ok };
enum class PasswordChangeResult { WrongAccount, Invalid, Ok };

// Account rules of the service on top of the store. Passwords and the catalogue token are only
// ever stored as salted slow hashes.
class Accounts {
public:
    Accounts(Store& store, const ProtocolSettings& protocol, int iterations);

    // Checks the name and password and the account's validity at `now`.
    AccountCheck check(const QString& name, const QString& password, qint64 now);
    // Whether `token` is the catalogue token of the account `name`.
    bool catalogueTokenMatches(const QString& name, const QString& token);
    // Whether `code` is the check code of this name and password (which must be the account's).
    bool checkCodeMatches(const QString& name, const QString& password, const QString& code) const;

    // False when the name is taken.
    bool add(const NewAccount& account);
    bool addCard(const QString& number, const QString& password, int days, qint64 validUntil);

    // The service's side of the registration window: `open` and `trialDays` are the service's
    // current registration settings.
    RegistrationResult registerAccount(const QString& name, const QString& password,
                                       const QString& password2, const ContactDetails& contact,
                                       bool open, int trialDays, qint64 now);
    TopUpResult topUp(const QString& name, const QString& password, const QString& cardNumber,
                      const QString& cardPassword, qint64 now);
    PasswordChangeResult changePassword(const QString& name, const QString& password,
                                        const QString& newPassword, const QString& newPassword2);

    // Told after every change the line gateway must know of: a new account, a new password, a
    // new expiry date, an NT hash kept at last. Set before the service takes requests.
    void setChangeListener(std::function<void()> listener) { m_changed = std::move(listener); }

    // Names the registration window accepts: ASCII letters and digits, 1 to 32 of them.
    static bool isValidName(const QString& name);

private:
    bool verifyPassword(const std::optional<AccountRecord>& account, const QString& password);
    QString catalogueToken(const QString& name, const QString& password) const;
    void keepNtHash(const AccountRecord& account, const QString& password);
    void changed() const;

    Store& m_store;
    ProtocolSettings m_protocol;
    int m_iterations;
    QByteArray m_decoyHash; // verified for unknown names, so they take as long as known ones
    std::function<void()> m_changed;
};

} // namespace vantor::refserver
