#include "store.h"

#include <sqlite3.h>

namespace vantor::refserver {

namespace {

constexpr const char* schema = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS accounts (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    password_hash BLOB NOT NULL,
    token_hash BLOB NOT NULL,
    nt_hash BLOB NOT NULL DEFAULT x'',
    expires_at INTEGER NOT NULL,
    free_test INTEGER NOT NULL DEFAULT 0,
    max_online INTEGER NOT NULL DEFAULT 1,
    true_name TEXT NOT NULL DEFAULT '',
    mobile TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    qq TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS cards (
    id INTEGER PRIMARY KEY,
    number TEXT NOT NULL UNIQUE,
    password_hash BLOB NOT NULL,
    days INTEGER NOT NULL,
    valid_until INTEGER NOT NULL,
    used_by INTEGER REFERENCES accounts(id),
    used_at INTEGER
);
CREATE TABLE IF NOT EXISTS areas (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    name_en TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS vpn_lines (
    id INTEGER PRIMARY KEY,
    area_id INTEGER NOT NULL REFERENCES areas(id),
    name TEXT NOT NULL,
    name_en TEXT NOT NULL,
    address TEXT NOT NULL,
    online_rate TEXT NOT NULL,
    mark TEXT NOT NULL,
    answer INTEGER NOT NULL,
    dial_user TEXT NOT NULL,
    dial_password TEXT NOT NULL,
    UNIQUE (area_id, name)
);
CREATE TABLE IF NOT EXISTS sessions (
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    unique_id TEXT NOT NULL,
    server_ip TEXT NOT NULL,
    peer_ip TEXT NOT NULL,
    client_ip TEXT NOT NULL,
    sent TEXT NOT NULL,
    received TEXT NOT NULL,
    online_time TEXT NOT NULL,
    first_seen INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    PRIMARY KEY (account_id, unique_id)
);
)sql";

constexpr const char* accountColumns =
    "SELECT id, name, password_hash, token_hash, expires_at, free_test, max_online, nt_hash "
    "FROM accounts ";

constexpr const char* lineColumns =
    "SELECT id, area_id, name, name_en, address, online_rate, mark, answer, dial_user, "
    "dial_password FROM vpn_lines ";

AccountRecord readAccount(const Statement& row) {
    AccountRecord account;
    account.id = row.integer(0);
    account.name = row.text(1);
    account.passwordHash = row.blob(2);
    account.tokenHash = row.blob(3);
    account.expiresAt = row.integer(4);
    account.freeTest = row.integer(5) != 0;
    account.maxOnline = static_cast<int>(row.integer(6));
    account.ntHash = row.blob(7);
    return account;
}

LineRecord readLine(const Statement& row) {
    LineRecord line;
    line.id = row.integer(0);
    line.areaId = row.integer(1);
    line.name = row.text(2);
    line.nameEn = row.text(3);
    line.address = row.text(4);
    line.onlineRate = row.text(5);
    line.mark = row.text(6);
    const qint64 answer = row.integer(7);
    line.answer = answer == 1   ? LineAnswer::IssuedCredentials
                  : answer == 2 ? LineAnswer::DialUser
                                : LineAnswer::OwnAccount;
    line.dialUser = row.text(8);
    line.dialPassword = row.text(9);
    return line;
}

qint64 answerCode(LineAnswer answer) {
    switch (answer) {
    case LineAnswer::IssuedCredentials:
        return 1;
    case LineAnswer::DialUser:
        return 2;
    case LineAnswer::OwnAccount:
        break;
    }
    return 0;
}

bool isConstraintError(const Database& db) {
    return (sqlite3_extended_errcode(db.handle()) & 0xff) == SQLITE_CONSTRAINT;
}

// Runs an insert; false when a uniqueness constraint refused it (the row exists already).
bool runUnlessDuplicate(const Database& db, Statement& insert) {
    try {
        insert.run();
    } catch (const DatabaseError&) {
        if (isConstraintError(db))
            return false;
        throw;
    }
    return true;
}

} // namespace

Store::Store(const QString& path) : m_db(path) {
    createSchema();
}

void Store::createSchema() {
    std::lock_guard lock(m_mutex);
    m_db.execute(schema);
    addMissingColumns();
}

// A database made by an earlier version lacks the columns added since.
void Store::addMissingColumns() {
    Statement columns(m_db, "SELECT COUNT(*) FROM pragma_table_info('accounts') "
                            "WHERE name = 'nt_hash'");
    if (columns.step() && columns.integer(0) == 0)
        m_db.execute("ALTER TABLE accounts ADD COLUMN nt_hash BLOB NOT NULL DEFAULT x''");
}

bool Store::isEmpty() {
    std::lock_guard lock(m_mutex);
    Statement query(m_db, "SELECT (SELECT COUNT(*) FROM accounts) + (SELECT COUNT(*) FROM areas)");
    return query.step() && query.integer(0) == 0;
}

std::optional<AccountRecord> Store::findAccount(const QString& name) {
    std::lock_guard lock(m_mutex);
    Statement query(m_db, (std::string(accountColumns) + "WHERE name = ?").c_str());
    query.bind(1, name);
    if (!query.step())
        return std::nullopt;
    return readAccount(query);
}

bool Store::addAccount(const AccountRecord& account, const ContactDetails& contact) {
    std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO accounts (name, password_hash, token_hash, nt_hash, "
                           "expires_at, free_test, max_online, true_name, mobile, email, qq, "
                           "address) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bindAll(account.name, account.passwordHash, account.tokenHash, account.ntHash,
                   account.expiresAt, account.freeTest, account.maxOnline, contact.trueName,
                   contact.mobile, contact.email, contact.qq, contact.address);
    return runUnlessDuplicate(m_db, insert);
}

void Store::setAccountSecrets(qint64 accountId, const QByteArray& passwordHash,
                              const QByteArray& tokenHash, const QByteArray& ntHash) {
    std::lock_guard lock(m_mutex);
    Statement update(m_db, "UPDATE accounts SET password_hash = ?, token_hash = ?, nt_hash = ? "
                           "WHERE id = ?");
    update.bindAll(passwordHash, tokenHash, ntHash, accountId).run();
}

void Store::setAccountNtHash(qint64 accountId, const QByteArray& ntHash) {
    std::lock_guard lock(m_mutex);
    Statement update(m_db, "UPDATE accounts SET nt_hash = ? WHERE id = ?");
    update.bindAll(ntHash, accountId).run();
}

std::vector<AccountRecord> Store::accounts() {
    std::lock_guard lock(m_mutex);
    Statement query(m_db, (std::string(accountColumns) + "ORDER BY id").c_str());
    std::vector<AccountRecord> result;
    while (query.step())
        result.push_back(readAccount(query));
    return result;
}

std::optional<CardRecord> Store::findCard(const QString& number) {
    std::lock_guard lock(m_mutex);
    Statement query(m_db,
                    "SELECT id, number, password_hash, days, valid_until, used_by IS NOT NULL "
                    "FROM cards WHERE number = ?");
    query.bind(1, number);
    if (!query.step())
        return std::nullopt;
    return CardRecord{query.integer(0), query.text(1),
                      query.blob(2),    static_cast<int>(query.integer(3)),
                      query.integer(4), query.integer(5) != 0};
}

bool Store::addCard(const CardRecord& card) {
    std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO cards (number, password_hash, days, valid_until) "
                           "VALUES (?, ?, ?, ?)");
    insert.bindAll(card.number, card.passwordHash, card.days, card.validUntil);
    return runUnlessDuplicate(m_db, insert);
}

bool Store::redeemCard(qint64 cardId, qint64 accountId, qint64 newExpiry, qint64 now) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    Statement take(m_db, "UPDATE cards SET used_by = ?, used_at = ? "
                         "WHERE id = ? AND used_by IS NULL");
    take.bindAll(accountId, now, cardId).run();
    if (m_db.changes() != 1)
        return false;
    Statement extend(m_db, "UPDATE accounts SET expires_at = ?, free_test = 0 WHERE id = ?");
    extend.bindAll(newExpiry, accountId).run();
    transaction.commit();
    return true;
}

qint64 Store::ensureArea(const QString& name, const QString& nameEn) {
    std::lock_guard lock(m_mutex);
    Statement query(m_db, "SELECT id FROM areas WHERE name = ?");
    query.bind(1, name);
    if (query.step())
        return query.integer(0);
    Statement insert(m_db, "INSERT INTO areas (name, name_en) VALUES (?, ?)");
    insert.bindAll(name, nameEn).run();
    return m_db.lastInsertId();
}

bool Store::addLine(const LineRecord& line) {
    std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO vpn_lines (area_id, name, name_en, address, online_rate, "
                           "mark, answer, dial_user, dial_password) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bindAll(line.areaId, line.name, line.nameEn, line.address, line.onlineRate, line.mark,
                   answerCode(line.answer), line.dialUser, line.dialPassword);
    return runUnlessDuplicate(m_db, insert);
}

std::vector<AreaRecord> Store::areas() {
    std::lock_guard lock(m_mutex);
    Statement query(m_db, "SELECT id, name, name_en FROM areas ORDER BY id");
    std::vector<AreaRecord> result;
    while (query.step())
        result.push_back(AreaRecord{query.integer(0), query.text(1), query.text(2)});
    return result;
}

std::vector<LineRecord> Store::lines() {
    std::lock_guard lock(m_mutex);
    Statement query(m_db, (std::string(lineColumns) + "ORDER BY area_id, id").c_str());
    std::vector<LineRecord> result;
    while (query.step())
        result.push_back(readLine(query));
    return result;
}

std::optional<LineRecord> Store::findLineByAddress(const QString& address) {
    std::lock_guard lock(m_mutex);
    Statement query(m_db,
                    (std::string(lineColumns) + "WHERE address = ? ORDER BY area_id, id").c_str());
    query.bind(1, address);
    if (!query.step())
        return std::nullopt;
    return readLine(query);
}

bool Store::reportSession(const AccountRecord& account, const SessionReport& report, qint64 now,
                          qint64 liveSince) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    Statement forget(m_db, "DELETE FROM sessions WHERE account_id = ? AND last_seen < ?");
    forget.bindAll(account.id, liveSince).run();
    Statement upsert(
        m_db, "INSERT INTO sessions (account_id, unique_id, server_ip, peer_ip, client_ip, "
              "sent, received, online_time, first_seen, last_seen) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
              "ON CONFLICT (account_id, unique_id) DO UPDATE SET server_ip = excluded.server_ip, "
              "peer_ip = excluded.peer_ip, client_ip = excluded.client_ip, "
              "sent = excluded.sent, received = excluded.received, "
              "online_time = excluded.online_time, last_seen = excluded.last_seen");
    upsert.bindAll(account.id, report.uniqueId, report.serverIp, report.peerIp, report.clientIp,
                   report.sent, report.received, report.onlineTime, now, now);
    upsert.run();
    // Earlier connections keep their place; the newest ones are the ones beyond the limit.
    Statement rank(m_db, "SELECT COUNT(*) FROM sessions s, sessions me "
                         "WHERE me.account_id = ? AND me.unique_id = ? "
                         "AND s.account_id = me.account_id AND s.unique_id <> me.unique_id "
                         "AND (s.first_seen < me.first_seen OR "
                         "(s.first_seen = me.first_seen AND s.rowid < me.rowid))");
    rank.bindAll(account.id, report.uniqueId);
    const qint64 earlier = rank.step() ? rank.integer(0) : 0;
    const bool allowed = earlier < account.maxOnline;
    if (!allowed) {
        Statement drop(m_db, "DELETE FROM sessions WHERE account_id = ? AND unique_id = ?");
        drop.bindAll(account.id, report.uniqueId).run();
    }
    transaction.commit();
    return allowed;
}

} // namespace vantor::refserver
