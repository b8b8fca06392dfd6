/*
 * Encrypts passwords for storage under a random key kept in a file. protect() loads the key,
 * creating the file if it is missing, and returns a version prefix followed by Base64 text;
 * unprotect() reverses this but never creates a key. A key that was read successfully stays in
 * m_key until the destructor wipes it, so later changes to the file go unnoticed by this object.
 * Both methods return an empty string on failure.
 */
#include "platform/linux/secrets/key_file_protector.h"

#include "platform/linux/files/fd_io.h"
#include "platform/linux/secrets/aes_gcm.h"
#include "platform/linux/secrets/secrets_log.h"
#include "support/data_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor {

namespace {

// Authenticated with each password as associated data, so changing this text makes values sealed
// earlier fail to open.
const QByteArray Version = QByteArrayLiteral("vantor-enc:v1");
const QString VersionPrefix = QStringLiteral("vantor-enc:v1:");

} // namespace

KeyFileProtector::KeyFileProtector(const QString& directory) : m_directory(directory) {}

KeyFileProtector::~KeyFileProtector() {
    if (m_key)
        OPENSSL_cleanse(m_key->data(), static_cast<size_t>(m_key->size()));
}

QString KeyFileProtector::defaultDirectory() {
    return vantorDataDirectory();
}

QString KeyFileProtector::keyFilePath() const {
    return m_directory + QStringLiteral("/password.key");
}

// Tells a missing file from a refused one because key() may create a key only for the former;
// replacing a refused file would lose the key that saved passwords depend on.
KeyFileProtector::KeyState KeyFileProtector::readKey(QByteArray& key) const {
    const QByteArray path = QFile::encodeName(keyFilePath());
    // With O_NOFOLLOW a symbolic link as the last path component fails with ELOOP, which gets its
    // own wording below.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return KeyState::Missing;
        // Saved first, since the logging calls may change errno.
        const int error = errno;
        qCWarning(lcSecrets).noquote()
            << "key file" << keyFilePath()
            << "is refused:" << (error == ELOOP ? "it is a symbolic link" : std::strerror(error));
        return KeyState::Refused;
    }
    struct stat st {};
    // Checks the open descriptor, not the path, so the file examined is the one that is read. The
    // mask rejects any group or other permission: 0600 and 0400 pass, 0640 does not.
    const bool sound = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                       (st.st_mode & 0077) == 0 && st.st_size == aesgcm::KeySize;
    key.fill('\0', aesgcm::KeySize);
    const bool read = sound && readFully(fd, key.data(), key.size());
    ::close(fd);
    if (read)
        return KeyState::Ok;
    // A read that broke off may have left part of the key in the buffer.
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    key.clear();
    qCWarning(lcSecrets).noquote()
        << "key file" << keyFilePath()
        << "is refused: it must be a 32-byte regular file owned by you with mode 0600;"
           " saved passwords stay unreadable until it is repaired or deleted";
    return KeyState::Refused;
}

// Writes the key to a temporary file in the same directory, syncs it and then links it to its
// final name, so that name never shows a half-written key. A hard link needs both names on one
// file system.
bool KeyFileProtector::createKey() const {
    QDir().mkpath(QFileInfo(m_directory).path());
    const QByteArray dir = QFile::encodeName(m_directory);
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // mkstemp() replaces the X characters in place, so `temp` then holds the real name for link()
    // and unlink().
    QByteArray temp = QFile::encodeName(m_directory + QStringLiteral("/.password.key.XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    QByteArray key(aesgcm::KeySize, '\0');
    bool ok = RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), aesgcm::KeySize) == 1 &&
              ::fchmod(fd, 0600) == 0 && writeFully(fd, key.constData(), key.size()) &&
              ::fsync(fd) == 0;
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    // close() stands first so that it runs even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    // link() never replaces: when another run created the key first, its key stays.
    const QByteArray path = QFile::encodeName(keyFilePath());
    ok = ok && (::link(temp.constData(), path.constData()) == 0 || errno == EEXIST);
    ::unlink(temp.constData());
    return ok;
}

const QByteArray* KeyFileProtector::key(bool create) {
    if (m_key)
        return &*m_key;
    QByteArray key;
    KeyState state = readKey(key);
    if (state == KeyState::Missing && create) {
        if (!createKey())
            qCWarning(lcSecrets).noquote() << "key file" << keyFilePath() << "cannot be created";
        // Reads the file back instead of keeping the generated bytes, so the key of another
        // process that got there first is used and passes the same checks.
        state = readKey(key);
    }
    // A failure is not remembered; the next call tries the file again.
    if (state != KeyState::Ok)
        return nullptr;
    m_key = std::move(key);
    return &*m_key;
}

QString KeyFileProtector::protect(const QString& plain) {
    const QByteArray* k = key(true);
    if (!k)
        return {};
    QByteArray utf8 = plain.toUtf8();
    const std::optional<QByteArray> sealed = aesgcm::seal(*k, utf8, Version);
    // Wiped before the result is checked, so the UTF-8 copy is cleared on failure too.
    OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
    if (!sealed)
        return {};
    return VersionPrefix + QString::fromLatin1(sealed->toBase64());
}

QString KeyFileProtector::unprotect(const QString& stored) {
    // Text without the prefix counts as stored unencrypted and is returned unchanged.
    if (!stored.startsWith(Prefix))
        return stored;
    // Protected, but in a format other than v1, so it cannot be read here.
    if (!stored.startsWith(VersionPrefix))
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(VersionPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Asks for the key only once the Base64 is valid, and without creating one: a new key could
    // not open anything sealed earlier.
    const QByteArray* k = decoded ? key(false) : nullptr;
    if (!k)
        return {};
    const std::optional<QByteArray> plain = aesgcm::open(*k, *decoded, Version);
    if (!plain) {
        qCDebug(lcSecrets) << "a protected password does not open under this user's key";
        return {};
    }
    return QString::fromUtf8(*plain);
}

} // namespace vantor
