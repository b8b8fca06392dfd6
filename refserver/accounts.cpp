#include "accounts.h"

#include "secret_hash.h"
#include "service/derived_keys.h"
#include "tunnel/crypto/mschap_v2.h"

#include <algorithm>
#include <cmath>

namespace vantor::refserver {

namespace {

constexpr qint64 secondsPerDay = 86400;
constexpr int minimumPasswordLength = 6;

QByteArray ntHashOf(const QString& password) {
    const QByteArray utf8 = password.toUtf8();
    const tunnel::NtHash hash = tunnel::ntPasswordHash(std::string_view(utf8.data(), utf8.size()));
    return QByteArray(reinterpret_cast<const char*>(hash.data()), hash.size());
}

} // namespace

Accounts::Accounts(Store& store, const ProtocolSettings& protocol, int iterations)
    : m_store(store), m_protocol(protocol), m_iterations(iterations),
      m_decoyHash(hashSecret(QStringLiteral("decoy"), iterations)) {}

bool Accounts::isValidName(const QString& name) {
    if (name.isEmpty() || name.size() > 32)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool alnum =
            (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (!alnum)
            return false;
    }
    return true;
}

QString Accounts::catalogueToken(const QString& name, const QString& password) const {
    return deriveSignInKeys(name, password, m_protocol).catalogueToken;
}

bool Accounts::verifyPassword(const std::optional<AccountRecord>& account,
                              const QString& password) {
    if (!account) {
        verifySecret(password, m_decoyHash);
        return false;
    }
    if (!verifySecret(password, account->passwordHash))
        return false;
    keepNtHash(*account, password);
    return true;
}

void Accounts::changed() const {
    if (m_changed)
        m_changed();
}

// An account made before NT hashes were kept gets one the first time its password is seen.
void Accounts::keepNtHash(const AccountRecord& account, const QString& password) {
    if (!account.ntHash.isEmpty())
        return;
    m_store.setAccountNtHash(account.id, ntHashOf(password));
    changed();
}

AccountCheck Accounts::check(const QString& name, const QString& password, qint64 now) {
    AccountCheck result;
    const std::optional<AccountRecord> account = m_store.findAccount(name);
    if (!verifyPassword(account, password))
        return result;
    result.account = account;
    if (account->expiresAt <= now) {
        result.state = account->freeTest ? AccountState::UsedUp : AccountState::Expired;
        return result;
    }
    result.state = AccountState::Valid;
    result.daysLeft =
        static_cast<int>(std::ceil(static_cast<double>(account->expiresAt - now) / secondsPerDay));
    return result;
}

bool Accounts::catalogueTokenMatches(const QString& name, const QString& token) {
    const std::optional<AccountRecord> account = m_store.findAccount(name);
    if (!account) {
        verifySecret(token, m_decoyHash);
        return false;
    }
    return verifySecret(token, account->tokenHash);
}

bool Accounts::checkCodeMatches(const QString& name, const QString& password,
                                const QString& code) const {
    const SignInKeys keys = deriveSignInKeys(name, password, m_protocol);
    const CheckKeys checkKeys = deriveCheckKeys(keys.nameKey, keys.passwordKey, m_protocol);
    return checkCode(checkKeys.firstKey, checkKeys.secondKey, m_protocol) == code;
}

bool Accounts::add(const NewAccount& account) {
    AccountRecord record;
    record.name = account.name;
    record.passwordHash = hashSecret(account.password, m_iterations);
    record.tokenHash = hashSecret(catalogueToken(account.name, account.password), m_iterations);
    record.ntHash = ntHashOf(account.password);
    record.expiresAt = account.expiresAt;
    record.freeTest = account.freeTest;
    record.maxOnline = account.maxOnline;
    if (!m_store.addAccount(record, account.contact))
        return false;
    changed();
    return true;
}

bool Accounts::addCard(const QString& number, const QString& password, int days,
                       qint64 validUntil) {
    return m_store.addCard(
        CardRecord{0, number, hashSecret(password, m_iterations), days, validUntil, false});
}

RegistrationResult Accounts::registerAccount(const QString& name, const QString& password,
                                             const QString& password2,
                                             const ContactDetails& contact, bool open,
                                             int trialDays, qint64 now) {
    if (!open)
        return RegistrationResult::Closed;
    const bool anyContact = !contact.mobile.isEmpty() || !contact.email.isEmpty() ||
                            !contact.qq.isEmpty() || !contact.address.isEmpty();
    if (!isValidName(name) || password.size() < minimumPasswordLength || password != password2 ||
        !anyContact)
        return RegistrationResult::Invalid;
    NewAccount account{name, password, now + trialDays * secondsPerDay, true, 1, contact};
    return add(account) ? RegistrationResult::Ok : RegistrationResult::Duplicate;
}

TopUpResult Accounts::topUp(const QString& name, const QString& password, const QString& cardNumber,
                            const QString& cardPassword, qint64 now) {
    const std::optional<AccountRecord> account = m_store.findAccount(name);
    if (!verifyPassword(account, password))
        return TopUpResult::WrongAccount;
    const std::optional<CardRecord> card = m_store.findCard(cardNumber);
    if (!card) {
        verifySecret(cardPassword, m_decoyHash);
        return TopUpResult::WrongCard;
    }
    if (!verifySecret(cardPassword, card->passwordHash) || card->used)
        return TopUpResult::WrongCard;
    if (card->validUntil <= now)
        return TopUpResult::ExpiredCard;
    // Days are added to what is left; an expired account starts again from now.
    const qint64 base = std::max(account->expiresAt, now);
    if (!m_store.redeemCard(card->id, account->id, base + card->days * secondsPerDay, now))
        return TopUpResult::WrongCard;
    changed();
    return TopUpResult::Ok;
}

PasswordChangeResult Accounts::changePassword(const QString& name, const QString& password,
                                              const QString& newPassword,
                                              const QString& newPassword2) {
    const std::optional<AccountRecord> account = m_store.findAccount(name);
    if (!verifyPassword(account, password))
        return PasswordChangeResult::WrongAccount;
    if (newPassword.size() < minimumPasswordLength || newPassword != newPassword2)
        return PasswordChangeResult::Invalid;
    m_store.setAccountSecrets(account->id, hashSecret(newPassword, m_iterations),
                              hashSecret(catalogueToken(name, newPassword), m_iterations),
                              ntHashOf(newPassword));
    changed();
    return PasswordChangeResult::Ok;
}

} // namespace vantor::refserver
