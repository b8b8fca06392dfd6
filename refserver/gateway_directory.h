#pragma once

#include "store.h"
#include "tunnel/ppp/auth_exchange.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

namespace vantor::refserver {

// Whom a dial user name on a line stands for, by the service's rules: mark "1" the account's
// own name; marks "3" to "7" "ravelmesh0<mark>\<account>"; any other mark what the line-details
// answer hands out (the own account, the issued dial user, or the dial user of the account).
struct DialUserMatch {
    QString account;        // the account whose password counts; empty for issued credentials
    QString issuedPassword; // the line's own password when its issued credentials count
};
std::optional<DialUserMatch> matchDialUser(const LineRecord& line, const QString& dialUser);

// Whether a line's callers authenticate with its issued credentials, stored as they are (only
// then can CHAP-MD5, which needs the clear secret, be offered).
bool usesIssuedCredentials(const LineRecord& line);

// What the line gateways need to check callers, held in memory so that a check on a gateway's
// thread never waits for the database: each account's NT hash (or, for an account made before
// NT hashes were kept, its salted slow hash), its expiry date, and the lines' rules. Refreshed
// from the store after every change of accounts, passwords or lines.
class GatewayDirectory {
public:
    // `now` is the service's clock (seconds since the epoch), which a test may move.
    explicit GatewayDirectory(std::function<qint64()> now);

    void refresh(Store& store);
    // How the gateway on `lineAddress` checks a caller; nothing for an unknown user, a dial user
    // that does not fit the line, or an account that has run out.
    std::optional<tunnel::StoredCredential> lookup(const QString& lineAddress,
                                                   std::string_view dialUser) const;
    // The authentication protocols the gateway on `lineAddress` offers.
    tunnel::AuthSet authFor(const QString& lineAddress) const;

private:
    struct Account {
        QByteArray ntHash;
        QByteArray passwordHash;
        qint64 expiresAt = 0;
    };
    std::function<qint64()> m_now;
    mutable std::mutex m_mutex;
    std::map<QString, Account> m_accounts;
    std::map<QString, LineRecord> m_lines; // by address: the first line, as line details answer
};

} // namespace vantor::refserver
