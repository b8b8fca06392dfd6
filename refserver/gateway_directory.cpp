#include "gateway_directory.h"

#include "secret_hash.h"

#include <algorithm>

namespace vantor::refserver {

namespace {

const QString userPlaceholder = QStringLiteral("{user}");

bool isAccountPrefixMark(const QString& mark) {
    return mark.size() == 1 && mark[0] >= u'3' && mark[0] <= u'7';
}

// The account name that, put for every "{user}" of the pattern, gives the dial user.
std::optional<QString> nameInPattern(const QString& pattern, const QString& dialUser) {
    const qsizetype placeholders = pattern.count(userPlaceholder);
    if (placeholders == 0)
        return std::nullopt;
    const qsizetype fixed = pattern.size() - placeholders * userPlaceholder.size();
    const qsizetype length = (dialUser.size() - fixed) / placeholders;
    if (length <= 0 || fixed + length * placeholders != dialUser.size())
        return std::nullopt;
    const QString name = dialUser.mid(pattern.indexOf(userPlaceholder), length);
    QString expanded = pattern;
    expanded.replace(userPlaceholder, name);
    if (expanded != dialUser)
        return std::nullopt;
    return name;
}

tunnel::NtHash toNtHash(const QByteArray& bytes) {
    tunnel::NtHash hash{};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.constData()), hash.size(),
                hash.begin());
    return hash;
}

} // namespace

bool usesIssuedCredentials(const LineRecord& line) {
    return line.mark != QLatin1String("1") && !isAccountPrefixMark(line.mark) &&
           line.answer == LineAnswer::IssuedCredentials;
}

std::optional<DialUserMatch> matchDialUser(const LineRecord& line, const QString& dialUser) {
    if (dialUser.isEmpty())
        return std::nullopt;
    if (line.mark == QLatin1String("1"))
        return DialUserMatch{dialUser, {}};
    if (isAccountPrefixMark(line.mark)) {
        const QString prefix = QStringLiteral("ravelmesh0") + line.mark + u'\\';
        if (!dialUser.startsWith(prefix) || dialUser.size() == prefix.size())
            return std::nullopt;
        return DialUserMatch{dialUser.mid(prefix.size()), {}};
    }
    switch (line.answer) {
    case LineAnswer::OwnAccount:
        return DialUserMatch{dialUser, {}};
    case LineAnswer::IssuedCredentials:
        // Issued to an account ("{user}" in the dial user) or to every caller of the line.
        if (const auto name = nameInPattern(line.dialUser, dialUser))
            return DialUserMatch{*name, line.dialPassword};
        if (!line.dialUser.contains(userPlaceholder) && dialUser == line.dialUser)
            return DialUserMatch{{}, line.dialPassword};
        return std::nullopt;
    case LineAnswer::DialUser:
        // A dial user without "{user}" names no account: no caller can be told apart.
        if (const auto name = nameInPattern(line.dialUser, dialUser))
            return DialUserMatch{*name, {}};
        return std::nullopt;
    }
    return std::nullopt;
}

GatewayDirectory::GatewayDirectory(std::function<qint64()> now) : m_now(std::move(now)) {}

void GatewayDirectory::refresh(Store& store) {
    std::map<QString, Account> accounts;
    for (const AccountRecord& record : store.accounts())
        accounts[record.name] = Account{record.ntHash, record.passwordHash, record.expiresAt};
    std::map<QString, LineRecord> lines;
    for (const LineRecord& line : store.lines())
        lines.try_emplace(line.address, line);
    std::lock_guard lock(m_mutex);
    m_accounts.swap(accounts);
    m_lines.swap(lines);
}

std::optional<tunnel::StoredCredential> GatewayDirectory::lookup(const QString& lineAddress,
                                                                 std::string_view dialUser) const {
    const qint64 now = m_now();
    const QString user =
        QString::fromUtf8(dialUser.data(), static_cast<qsizetype>(dialUser.size()));
    std::lock_guard lock(m_mutex);
    const auto line = m_lines.find(lineAddress);
    if (line == m_lines.end())
        return std::nullopt;
    const auto match = matchDialUser(line->second, user);
    if (!match)
        return std::nullopt;
    tunnel::StoredCredential stored;
    if (match->account.isEmpty()) {
        stored.clearPassword = match->issuedPassword.toStdString();
        return stored;
    }
    const auto account = m_accounts.find(match->account);
    // An account that has run out is refused like a wrong password.
    if (account == m_accounts.end() || account->second.expiresAt <= now)
        return std::nullopt;
    if (!match->issuedPassword.isEmpty()) {
        stored.clearPassword = match->issuedPassword.toStdString();
    } else if (account->second.ntHash.size() == static_cast<qsizetype>(tunnel::NtHash{}.size())) {
        stored.ntHash = toNtHash(account->second.ntHash);
    } else {
        // Made before NT hashes were kept: PAP still works against the slow hash.
        stored.checkPassword = [hash = account->second.passwordHash](std::string_view password) {
            return verifySecret(
                QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size())), hash);
        };
    }
    return stored;
}

tunnel::AuthSet GatewayDirectory::authFor(const QString& lineAddress) const {
    std::lock_guard lock(m_mutex);
    tunnel::AuthSet set;
    set.pap = true;
    set.msChapV2 = true;
    const auto line = m_lines.find(lineAddress);
    set.chapMd5 = line != m_lines.end() && usesIssuedCredentials(line->second);
    return set;
}

} // namespace vantor::refserver
