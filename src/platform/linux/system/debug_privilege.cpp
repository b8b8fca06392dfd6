/*
 * Finds out which rights over other users' processes this process holds, going by its effective
 * capability mask and not by its user id. The mask is read afresh for each question, so an answer
 * reflects the moment of the call. An unreadable or malformed mask counts as no rights.
 */
#include "platform/linux/system/debug_privilege.h"

#include <QFile>
#include <QLoggingCategory>
#include <linux/capability.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPrivilege, "vantor.processes.privilege")

namespace vantor {

namespace {

// The effective capabilities of this process, from /proc/self/status; 0 when unreadable.
quint64 effectiveCapabilities() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("CapEff:")) {
            bool ok = false;
            // The mask is hexadecimal: 0000000000000020 has only bit 5 set, which is CAP_KILL, so
            // shifting right by 5 leaves 1.
            const quint64 bits = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok ? bits : 0;
        }
    }
    return 0;
}

bool hasCapability(int capability) {
    return (effectiveCapabilities() >> capability) & 1U;
}

} // namespace

bool maySignalOtherUsers() {
    return hasCapability(CAP_KILL);
}

bool enableDebugPrivilege() {
    const bool signal = maySignalOtherUsers();
    const bool trace = hasCapability(CAP_SYS_PTRACE);
    qCDebug(lcPrivilege) << "uid" << ::geteuid() << "may signal other users' processes:" << signal
                         << "may read their program links:" << trace;
    return signal;
}

} // namespace vantor
