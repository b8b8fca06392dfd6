#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace vantor {

// Port: one small file whose every write survives a crash whole (old or new contents, never a
// mix), for journals of changes that must be undone after a run that died.
class JournalFile {
public:
    virtual ~JournalFile() = default;

    // The contents; std::nullopt when the file does not exist. `error` is set when it cannot be
    // read.
    virtual std::optional<QByteArray> read(QString* error) const = 0;
    // Replaces the contents durably; empty on success, else what failed.
    virtual QString write(const QByteArray& bytes) = 0;
    // Removes the file (durably); empty on success or when it did not exist.
    virtual QString remove() = 0;
};

} // namespace vantor
