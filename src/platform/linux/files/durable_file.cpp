/*
 * Reads whole files, takes flock locks and writes files meant to survive a crash. Both writers
 * take the same path: writeAll fills and syncs the descriptor, closeChecked closes it, and
 * syncFolder then makes the directory entry durable; a failed write, sync or close unlinks the
 * file just made. Functions returning a QString use the empty string for success, so one step's
 * result can be handed to the next.
 */
#include "platform/linux/files/durable_file.h"

#include "platform/linux/files/fd_io.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vantor {

namespace {

QString failure(const char* step, const QString& path, int error) {
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(step), path, QString::fromLocal8Bit(std::strerror(error)));
}

// The sync has to come before any rename: otherwise the new name could reach the disk ahead of the
// data, and a crash would leave a short file under it.
QString writeAll(int fd, const QByteArray& bytes, const QString& path) {
    errno = EIO; // reported when write() stops short without an error
    if (!writeFully(fd, bytes.constData(), bytes.size()))
        return failure("cannot write", path, errno);
    if (::fsync(fd) != 0)
        return failure("cannot sync", path, errno);
    return {};
}

// Closes the descriptor; the first error wins.
QString closeChecked(int fd, QString error, const QString& path) {
    // The descriptor is closed even when an error was passed in, so callers must not use it
    // afterwards.
    if (::close(fd) != 0 && error.isEmpty())
        return failure("cannot close", path, errno);
    return error;
}

// A file's name is stored in its folder, so a created or renamed entry is durable only once the
// folder itself is synced.
QString syncFolder(const QString& file) {
    const QString folder = QFileInfo(file).absolutePath();
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failure("cannot open", folder, errno);
    QString error;
    if (::fsync(fd) != 0)
        error = failure("cannot sync", folder, errno);
    return closeChecked(fd, error, folder);
}

} // namespace

FileContents readWholeFile(const QString& path) {
    // A hive is a few kilobytes; anything this large is not one and is not read into memory.
    constexpr off_t largest = 64 * 1024 * 1024;
    FileContents contents;
    // Non-blocking so that a FIFO in the hive's place cannot hang the reader.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        contents.error = errno;
        // Only ENOENT counts as Missing; a file that exists but may not be opened (EACCES) is
        // Failed.
        contents.status =
            errno == ENOENT ? FileContents::Status::Missing : FileContents::Status::Failed;
        return contents;
    }
    // Checked on the open descriptor, not the path, so the answer is about the very file read
    // below even if the path is renamed meanwhile.
    if (::fstat(fd, &contents.info) != 0)
        contents.error = errno;
    else if (S_ISDIR(contents.info.st_mode))
        contents.error = EISDIR;
    else if (!S_ISREG(contents.info.st_mode))
        contents.error = EINVAL;
    else if (contents.info.st_size > largest)
        contents.error = EFBIG;
    char buffer[65536];
    // Not entered when a check above set an error; the status then keeps its initial Failed.
    while (contents.error == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            contents.bytes.append(buffer, n);
        else if (n == 0)
            contents.status = FileContents::Status::Read;
        else if (errno != EINTR)
            contents.error = errno;
        if (contents.status == FileContents::Status::Read)
            break;
    }
    ::close(fd);
    // A read that failed halfway must not pass for a shorter file.
    if (contents.status != FileContents::Status::Read)
        contents.bytes.clear();
    return contents;
}

FileLock::~FileLock() {
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

QString FileLock::acquire(const QString& path) {
    // A descriptor from an earlier call is reused, so one object stays with the file it opened
    // first.
    if (m_fd < 0)
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return failure("cannot open", path, errno);
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return failure("cannot lock", path, errno);
    }
    return {};
}

QString temporaryFilePattern(const QString& fileName) {
    return QLatin1Char('.') + fileName + QStringLiteral(".tmp-");
}

QString replaceFileDurably(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    QByteArray temp =
        QFile::encodeName(info.absolutePath() + QLatin1Char('/') +
                          temporaryFilePattern(info.fileName()) + QStringLiteral("XXXXXX"));
    // Fills in the X's inside `temp` itself, which is the real name from here on. The file is
    // created with mode 0600; the mode of the file it replaces is not carried over.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return failure("cannot create a file in", info.absolutePath(), errno);
    const QString tempName = QFile::decodeName(temp);
    QString error = closeChecked(fd, writeAll(fd, bytes, tempName), tempName);
    // Both names are in one folder, hence on one file system, where rename swaps them in a single
    // step.
    if (error.isEmpty() && ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
        error = failure("cannot replace", path, errno);
    if (!error.isEmpty()) {
        ::unlink(temp.constData());
        return error;
    }
    // An error from here on means the new content is already in place but its durability is not
    // confirmed.
    return syncFolder(path);
}

QString createFileDurably(const QString& path, const QByteArray& bytes) {
    // O_EXCL makes an existing file an error, so the unlink below can only hit the file made by
    // this call.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return failure("cannot create", path, errno);
    const QString error = closeChecked(fd, writeAll(fd, bytes, path), path);
    if (!error.isEmpty()) {
        ::unlink(QFile::encodeName(path).constData());
        return error;
    }
    return syncFolder(path);
}

} // namespace vantor
