#pragma once

#include <QList>
#include <QString>

namespace vantor {

// One running process of a snapshot.
struct ProcessEntry {
    qint64 pid = 0;
    QString executable; // the file name of its program, in lower case ("svchost.exe")
};

// Port: the machine's processes. Nothing here raises; failures are empty answers or false.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // The processes running now, in the order the system lists them.
    virtual QList<ProcessEntry> snapshot() = 0;
    // The process's command line as one text; empty on any failure (a process that ended, one
    // this process may not read).
    virtual QString commandLine(qint64 pid) = 0;
    // Asks for the process to be ended at once; true when it was. An implementation may refuse
    // to end any process: it then ends nothing and answers false.
    virtual bool terminate(qint64 pid) = 0;
};

} // namespace vantor
