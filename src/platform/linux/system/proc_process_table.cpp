#include "platform/linux/system/proc_process_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>
#include <algorithm>
#include <atomic>

Q_LOGGING_CATEGORY(lcProcesses, "vantor.processes")

namespace vantor {

namespace {

// A file of /proc read to its end; its reported size is 0, so it is read until end of file.
QByteArray readProcFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        content.append(buffer, n);
    }
    return content;
}

QString quotedWhereNeeded(const QString& argument) {
    const bool hasSpace =
        std::any_of(argument.begin(), argument.end(), [](QChar c) { return c.isSpace(); });
    return hasSpace || argument.isEmpty() ? u'"' + argument + u'"' : argument;
}

} // namespace

ProcProcessTable::ProcProcessTable(const QString& procRoot) : m_root(procRoot) {}

QString ProcProcessTable::executableOf(qint64 pid) const {
    const QString base = m_root + u'/' + QString::number(pid);
    QString target = QFile::symLinkTarget(base + QStringLiteral("/exe"));
    if (!target.isEmpty()) {
        // A program file replaced or removed since it started is still the process's program.
        const QLatin1String deleted(" (deleted)");
        if (target.endsWith(deleted))
            target.chop(deleted.size());
        return QFileInfo(target).fileName().toLower();
    }
    // Kernel threads have no program file, and another user's may not be readable.
    const QByteArray status = readProcFile(base + QStringLiteral("/status"));
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("Name:"))
            return QString::fromUtf8(line.mid(5).trimmed()).toLower();
    return {};
}

QList<ProcessEntry> ProcProcessTable::snapshot() {
    QList<ProcessEntry> processes;
    const QStringList names = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number || pid <= 0)
            continue;
        const QString executable = executableOf(pid);
        if (executable.isEmpty())
            continue; // ended meanwhile
        processes.append({pid, executable});
    }
    std::sort(processes.begin(), processes.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return processes;
}

QString ProcProcessTable::commandLine(qint64 pid) {
    if (pid <= 0)
        return {};
    QByteArray raw =
        readProcFile(m_root + u'/' + QString::number(pid) + QStringLiteral("/cmdline"));
    if (raw.endsWith('\0'))
        raw.chop(1);
    if (raw.isEmpty())
        return {};
    QStringList arguments;
    for (const QByteArray& argument : raw.split('\0'))
        arguments << quotedWhereNeeded(QString::fromUtf8(argument));
    return arguments.join(u' ');
}

bool ProcProcessTable::terminate(qint64 pid) {
    // A process found by a name that any user can give a process must not be ended by this
    // program: the name says nothing of whose process it is, and this program may run with the
    // right to signal other users' processes (as root, or with CAP_KILL). So nothing is ended,
    // whatever the id; the caller goes on as after a process that could not be ended.
    static std::atomic_bool told{false};
    if (!told.exchange(true))
        qCDebug(lcProcesses) << "not ending process" << pid
                             << "nor any other: a process found by a name any user can give one"
                                " is not ended by this program";
    return false;
}

} // namespace vantor
