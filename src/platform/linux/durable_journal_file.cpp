/*
 * Keeps a journal as one file that is read, replaced or removed whole. Writing and removing return
 * an empty string on success and a readable reason otherwise.
 */
#include "platform/linux/durable_journal_file.h"

#include "platform/linux/durable_file.h"
#include "support/data_directory.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vantor {

// Both a missing file and a failed read give no value; they differ in that just the failure sets
// error. Callers should pass an empty string to tell them apart.
std::optional<QByteArray> DurableJournalFile::read(QString* error) const {
    const FileContents contents = readWholeFile(m_path);
    switch (contents.status) {
    case FileContents::Status::Read:
        return contents.bytes;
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
    // A file that is already gone counts as removed, so calling this twice is fine.
    if (::unlink(QFile::encodeName(m_path).constData()) != 0) {
        if (errno == ENOENT)
            return {};
        return QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    // The removal is durable once the folder is synced.
    const int folder = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file is already unlinked here, so a folder that cannot be opened does not turn the
    // removal into an error.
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
