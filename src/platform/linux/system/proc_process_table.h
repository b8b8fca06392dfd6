#pragma once

#include "support/process_table.h"

#include <QString>

namespace vantor {

// The processes of the machine from /proc: a process's program is the file its `exe` link names
// (the kernel's short name where that link cannot be read, as for kernel threads), its command
// line the arguments of `cmdline` joined by spaces, an argument holding white space in double
// quotes. It ends no process: `terminate` refuses every one (see there).
class ProcProcessTable final : public ProcessTable {
public:
    explicit ProcProcessTable(const QString& procRoot = QStringLiteral("/proc"));

    QList<ProcessEntry> snapshot() override;
    QString commandLine(qint64 pid) override;
    // Always false, ending nothing: the only process this program would end is one it found by
    // its program's name and command line, and any user can give a process those.
    bool terminate(qint64 pid) override;

private:
    QString executableOf(qint64 pid) const;
    QString m_root;
};

} // namespace vantor
