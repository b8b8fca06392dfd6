#pragma once

#include "support/password_protector.h"

#include <QByteArray>
#include <optional>

namespace vantor {

// Password protection without a secret service: AES-256-GCM under a random 32-byte key kept in
// the file "password.key" of a per-user directory, created with mode 0600. Stored form:
// "vantor-enc:v1:" + base64(nonce | ciphertext | tag).
//
// A key file that is not a regular file (a symbolic link is not followed) owned by the user,
// without any access for group or others, and exactly 32 bytes long is refused and left untouched:
// values under it may be known to others, and replacing it would silently lose them. protect() then
// gives "" and unprotect() gives "" for protected values, until the user repairs or deletes the
// file; a warning names it.
class KeyFileProtector : public PasswordProtector {
public:
    static constexpr QLatin1StringView Prefix{"vantor-enc:"};

    // directory: where the key file lives; created (mode 0700) when missing.
    explicit KeyFileProtector(const QString& directory = defaultDirectory());
    ~KeyFileProtector() override;
    KeyFileProtector(const KeyFileProtector&) = delete;
    KeyFileProtector& operator=(const KeyFileProtector&) = delete;

    QString protect(const QString& plain) override;
    QString unprotect(const QString& stored) override;

    QString keyFilePath() const;
    // $XDG_DATA_HOME/vantor, or ~/.local/share/vantor when that is unset or not absolute.
    static QString defaultDirectory();

private:
    enum class KeyState { Missing, Refused, Ok };
    const QByteArray* key(bool create);
    KeyState readKey(QByteArray& key) const;
    bool createKey() const;

    QString m_directory;
    std::optional<QByteArray> m_key;
};

} // namespace vantor
