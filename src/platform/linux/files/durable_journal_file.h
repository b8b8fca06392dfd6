#pragma once

#include "support/journal_file.h"

namespace vantor {

// A journal file written with replaceFileDurably, in a folder created when missing.
class DurableJournalFile : public JournalFile {
public:
    explicit DurableJournalFile(QString path) : m_path(std::move(path)) {}
    ~DurableJournalFile() override;
    DurableJournalFile(const DurableJournalFile&) = delete;
    DurableJournalFile& operator=(const DurableJournalFile&) = delete;

    const QString& path() const { return m_path; }

    // Takes the journal for this process (an flock on "<path>.lock", kept until destruction)
    // without waiting. False while another running instance holds it: that instance's changes
    // are live, not left behind, and must be neither undone nor overwritten.
    bool tryLock();

    std::optional<QByteArray> read(QString* error) const override;
    QString write(const QByteArray& bytes) override;
    QString remove() override;

private:
    QString m_path;
    int m_lock = -1;
};

// The journal of network changes in the user's data folder.
QString networkJournalPath();

} // namespace vantor
