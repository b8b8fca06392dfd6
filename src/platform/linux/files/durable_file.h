#pragma once

#include <QByteArray>
#include <QString>
#include <sys/stat.h>

namespace vantor {

// A whole file as read through one descriptor, with the status of that very file.
struct FileContents {
    enum class Status { Read, Missing, Failed };
    Status status = Status::Failed;
    int error = 0; // errno when Failed
    QByteArray bytes;
    struct stat info {};
};
FileContents readWholeFile(const QString& path);

// An exclusive flock on a lock file (created when missing), held until destruction.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits for the lock; an empty result means it is held, else the reason it cannot be.
    QString acquire(const QString& path);

private:
    int m_fd = -1;
};

// Replaces `path` by a file holding `bytes` so that a crash leaves the old or the new file,
// whole: a temporary file `<dir>/.<name>.tmp-XXXXXX` is written, synced and renamed over `path`,
// then the folder is synced. Empty result on success, else what failed.
QString replaceFileDurably(const QString& path, const QByteArray& bytes);

// Creates `path` (which must not exist) holding `bytes`, synced with its folder.
QString createFileDurably(const QString& path, const QByteArray& bytes);

// The name pattern of the temporary files replaceFileDurably leaves when killed while writing.
QString temporaryFilePattern(const QString& fileName);

} // namespace vantor
