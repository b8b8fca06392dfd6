/*
 * Stores user name, password and domain per entry as protected values in an INI file, with one
 * table tying mask bits, file keys and struct members together for both directions. Storing
 * protects the values first, then takes a lock file, reads the current file, merges and rewrites
 * it whole. Removal follows the same lock, read and rewrite path, while reading takes no lock.
 * Failures to store or remove are logged by entry name and returned as CannotWritePhonebook.
 */
#include "platform/linux/dialup/dial_credential_store.h"

#include "platform/linux/dialup/dialup_log.h"
#include "platform/linux/dialup/ini_sections.h"
#include "platform/linux/files/durable_file.h"
#include "support/dialup_errors.h"
#include "support/password_protector.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

namespace vantor {
namespace {

struct Field {
    std::uint32_t mask;
    const char* key;
    QString DialCredentials::*member;
};

// Both set and get loop over this table, so a new row is enough to store and read another string
// field. The keys are the names on disk: renaming one makes values already stored under it
// unreachable.
const Field Fields[] = {
    {ras::RASCM_UserName, "UserName", &DialCredentials::userName},
    {ras::RASCM_Password, "Password", &DialCredentials::password},
    {ras::RASCM_Domain, "Domain", &DialCredentials::domain},
};

// Replaces the first matching line, which is also the one IniSection::value reads, so a repeated
// key further down cannot hide the new value.
void setValue(IniSection& section, const QString& key, const QString& value) {
    for (auto& pair : section.values) {
        if (pair.first.compare(key, Qt::CaseInsensitive) == 0) {
            pair.second = value;
            return;
        }
    }
    section.values.append({key, value});
}

// Drops every line with the key, not just the first; otherwise a repeat would become the first
// match and bring an old value back.
void removeValue(IniSection& section, const QString& key) {
    section.values.removeIf(
        [&key](const auto& pair) { return pair.first.compare(key, Qt::CaseInsensitive) == 0; });
}

} // namespace

DialCredentialStore::DialCredentialStore(QString path, PasswordProtector& protector)
    : m_path(std::move(path)), m_protector(protector) {}

QString DialCredentialStore::pathBeside(const QString& phonebookPath) {
    return QFileInfo(phonebookPath).absolutePath() + QStringLiteral("/credentials");
}

int DialCredentialStore::set(const QString& entryName, const DialCredentials& credentials,
                             bool clearPassword) {
    // Protected values are gathered here before the file is touched, so a failure on the last
    // field does not leave the earlier ones stored.
    IniSection changes{entryName, {}};
    for (const Field& field : Fields) {
        if (!(credentials.mask & field.mask))
            continue;
        const QString plain = credentials.*field.member;
        const QString stored = m_protector.protect(plain);
        if (stored.isEmpty()) {
            qCWarning(lcDialup).noquote() << "the" << field.key << "of the entry" << entryName
                                          << "cannot be protected; nothing is stored";
            return dialup_error::CannotWritePhonebook;
        }
        changes.values.append({QLatin1String(field.key), stored});
    }

    // The lock file sits in the same folder, so the folder has to exist before writeIniFile would
    // create it.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    FileLock lock;
    QString error = lock.acquire(m_path + QStringLiteral(".lock"));
    // Read after taking the lock, so the merge starts from what the previous lock holder wrote. If
    // the lock failed the read is harmless: the pending error skips the write.
    IniFile file = readIniFile(m_path);
    // A missing file counts as readable and gets created below. One that exists but cannot be read
    // stops here, since rewriting it would lose the other entries' credentials.
    if (error.isEmpty() && !file.readable)
        error = QStringLiteral("the credential file cannot be read, so it is not replaced");
    if (error.isEmpty()) {
        qsizetype at = file.indexOf(entryName);
        if (at < 0) {
            file.sections.append(IniSection{entryName, {}});
            at = file.sections.size() - 1;
        }
        IniSection& section = file.sections[at];
        for (const auto& [key, value] : std::as_const(changes.values))
            setValue(section, key, value);
        // A password named in the mask wins over clearPassword: with both given, the new one just
        // set stays.
        if (clearPassword && !(credentials.mask & ras::RASCM_Password))
            removeValue(section, QStringLiteral("Password"));
        error = writeIniFile(m_path, file.sections);
    }
    if (!error.isEmpty()) {
        qCWarning(lcDialup).noquote()
            << "cannot store the credentials of the entry" << entryName << ":" << error;
        return dialup_error::CannotWritePhonebook;
    }
    return dialup_error::Success;
}

int DialCredentialStore::get(const QString& entryName, DialCredentials& credentials) const {
    credentials = DialCredentials{};
    const IniFile file = readIniFile(m_path);
    const qsizetype at = file.indexOf(entryName);
    if (at < 0)
        return dialup_error::Success;
    for (const Field& field : Fields) {
        const QString stored = file.sections[at].value(QLatin1String(field.key));
        // Null means the key is absent; an empty but non-null value still counts as stored.
        if (stored.isNull())
            continue;
        // A value the protector can no longer read back comes out empty.
        credentials.*field.member = m_protector.unprotect(stored);
        // Set even when unprotect gave an empty string, so the caller can tell a stored but
        // unreadable field from one never stored.
        credentials.mask |= field.mask;
    }
    return dialup_error::Success;
}

int DialCredentialStore::remove(const QString& entryName) {
    FileLock lock;
    QString error;
    // Without a credential file there is nothing to forget, so no lock file is created either.
    if (QFileInfo::exists(m_path))
        error = lock.acquire(m_path + QStringLiteral(".lock"));
    else
        return dialup_error::Success;
    IniFile file = readIniFile(m_path);
    const qsizetype at = file.indexOf(entryName);
    if (at < 0)
        return dialup_error::Success;
    if (error.isEmpty()) {
        file.sections.removeAt(at);
        error = writeIniFile(m_path, file.sections);
    }
    if (!error.isEmpty()) {
        qCWarning(lcDialup).noquote()
            << "cannot remove the credentials of the entry" << entryName << ":" << error;
        return dialup_error::CannotWritePhonebook;
    }
    return dialup_error::Success;
}

} // namespace vantor
