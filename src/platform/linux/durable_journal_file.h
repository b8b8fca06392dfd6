#pragma once

#include "support/journal_file.h"

namespace vantor {

// A journal file written with replaceFileDurably, in a folder created when missing.
class DurableJournalFile : public JournalFile {
public:
    explicit DurableJournalFile(QString path) : m_path(std::move(path)) {}

    const QString& path() const { return m_path; }

    std::optional<QByteArray> read(QString* error) const override;
    QString write(const QByteArray& bytes) override;
    QString remove() override;

private:
    QString m_path;
};

// The journal of network changes in the user's data folder.
QString networkJournalPath();

} // namespace vantor
