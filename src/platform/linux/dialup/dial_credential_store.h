#pragma once

#include "support/dialup_port.h"

#include <QString>

namespace vantor {

class PasswordProtector;

// The credentials of phonebook entries, kept in a file of their own beside the phonebook
// ("credentials", created with mode 0600) so the phonebook never holds them: one "[entry name]"
// section per entry with the keys UserName, Password and Domain, each value protected by the
// password protector (nothing is stored when it cannot protect). The values never reach a log.
class DialCredentialStore {
public:
    DialCredentialStore(QString path, PasswordProtector& protector);

    // The file beside a phonebook file.
    static QString pathBeside(const QString& phonebookPath);

    const QString& path() const { return m_path; }

    // Sets the fields named by credentials.mask; clearPassword removes a stored password.
    int set(const QString& entryName, const DialCredentials& credentials, bool clearPassword);
    // The stored fields, mask saying which are stored. An entry without any gives mask 0.
    int get(const QString& entryName, DialCredentials& credentials) const;
    // Forgets the entry's credentials; no credentials is not an error.
    int remove(const QString& entryName);

private:
    QString m_path;
    PasswordProtector& m_protector;
};

} // namespace vantor
