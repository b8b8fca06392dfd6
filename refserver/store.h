#pragma once

#include "sqlite_db.h"

#include <QByteArray>
#include <QString>
#include <mutex>
#include <optional>
#include <vector>

namespace vantor::refserver {

struct AccountRecord {
    qint64 id = 0;
    QString name;
    QByteArray passwordHash;
    QByteArray tokenHash; // of the catalogue token, the only credential of the catalogue requests
    // MD4 of the UTF-16LE password, kept as RADIUS servers keep it: the line gateway checks PAP
    // and MS-CHAPv2 against it. Empty for an account made before it was kept.
    QByteArray ntHash;
    qint64 expiresAt = 0; // seconds since the epoch
    bool freeTest = false;
    int maxOnline = 1;
};

struct ContactDetails {
    QString trueName;
    QString mobile;
    QString email;
    QString qq;
    QString address;
};

struct CardRecord {
    qint64 id = 0;
    QString number;
    QByteArray passwordHash;
    int days = 0;
    qint64 validUntil = 0;
    bool used = false;
};

// How the line-details request answers for a line.
enum class LineAnswer { OwnAccount, IssuedCredentials, DialUser };

struct AreaRecord {
    qint64 id = 0;
    QString name;   // Simplified Chinese
    QString nameEn; // English
};

struct LineRecord {
    qint64 id = 0;
    qint64 areaId = 0;
    QString name;
    QString nameEn;
    QString address;
    QString onlineRate;
    QString mark;
    LineAnswer answer = LineAnswer::OwnAccount;
    // Line credentials, not account passwords: the service must hand the password out encoded,
    // so it is kept as it is. In the dial user "{user}" stands for the account name.
    QString dialUser;
    QString dialPassword;
};

struct SessionReport {
    QString uniqueId;
    QString serverIp;
    QString peerIp;
    QString clientIp;
    QString sent;
    QString received;
    QString onlineTime;
};

// The service's SQLite database. Every method is atomic and safe to call from any thread.
class Store {
public:
    explicit Store(const QString& path);

    bool isEmpty();

    std::optional<AccountRecord> findAccount(const QString& name);
    // False when the name is taken.
    bool addAccount(const AccountRecord& account, const ContactDetails& contact);
    void setAccountSecrets(qint64 accountId, const QByteArray& passwordHash,
                           const QByteArray& tokenHash, const QByteArray& ntHash);
    void setAccountNtHash(qint64 accountId, const QByteArray& ntHash);
    std::vector<AccountRecord> accounts();

    std::optional<CardRecord> findCard(const QString& number);
    bool addCard(const CardRecord& card);
    // Marks the card used and moves the account's expiry, in one step; false when the card was
    // used meanwhile.
    bool redeemCard(qint64 cardId, qint64 accountId, qint64 newExpiry, qint64 now);

    // The area's id, created at the end of the area list when missing.
    qint64 ensureArea(const QString& name, const QString& nameEn);
    // False when the area already has a line of that name.
    bool addLine(const LineRecord& line);
    std::vector<AreaRecord> areas();
    std::vector<LineRecord> lines(); // by area, then in the order they were added
    std::optional<LineRecord> findLineByAddress(const QString& address);

    // Records a status report and answers whether this connection is within the account's
    // limit: the live connections (reported at or after `liveSince`) count in the order they
    // were first reported. A connection beyond the limit is forgotten again.
    bool reportSession(const AccountRecord& account, const SessionReport& report, qint64 now,
                       qint64 liveSince);

private:
    void createSchema();
    void addMissingColumns();
    std::mutex m_mutex;
    Database m_db;
};

} // namespace vantor::refserver
