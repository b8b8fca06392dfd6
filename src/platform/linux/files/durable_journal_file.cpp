/*
 * Keeps a journal as one file that is replaced whole on each write, plus a lock file beside it
 * that marks the journal as taken. The lock is advisory: read, write and remove do not look at
 * m_lock, so a caller sharing the journal with other instances has to get true from tryLock first.
 */
#include "platform/linux/files/durable_journal_file.h"

#include "platform/linux/files/durable_file.h"
#include "support/data_directory.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vantor {

DurableJournalFile::~DurableJournalFile() {
    if (m_lock >= 0)
        ::close(m_lock);
}

// Calling it again once the lock is held just returns true. A folder or lock file that cannot be
// created also gives false, the same answer as a lock held elsewhere.
bool DurableJournalFile::tryLock() {
    if (m_lock >= 0)
        return true;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    const int fd = ::open(QFile::encodeName(m_path + QStringLiteral(".lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Kept open on purpose: closing the descriptor would release the lock.
    m_lock = fd;
    return true;
}

std::optional<QByteArray> DurableJournalFile::read(QString* error) const {
    const FileContents contents = readWholeFile(m_path);
    switch (contents.status) {
    case FileContents::Status::Read:
        return contents.bytes;
    // A missing journal is no error: `error` stays untouched, which is how a caller tells it from
    // a failed read.
    case FileContents::Status::Missing:
        return std::nullopt;
    case FileContents::Status::Failed:
        break;
    }
    if (error)
        *error = QStringLiteral("%1: %2").arg(
            m_path, QString::fromLocal8Bit(std::strerror(contents.error)));
    return std::nullopt;
}

QString DurableJournalFile::write(const QByteArray& bytes) {
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("%1 cannot be created").arg(folder);
    return replaceFileDurably(m_path, bytes);
}

QString DurableJournalFile::remove() {
    if (::unlink(QFile::encodeName(m_path).constData()) != 0) {
        // Already gone is the wanted outcome, so removing twice succeeds.
        if (errno == ENOENT)
            return {};
        return QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    // The removal is durable once the folder is synced.
    const int folder = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

QString networkJournalPath() {
    return vantorDataDirectory() + QStringLiteral("/network-changes.json");
}

} // namespace vantor
