/*
 * Changes the DNS servers of a network interface by running the resolvectl program and waiting for
 * it. Both setServers() and revert() build an argument list for run(), which blocks the calling
 * thread and reports success only for a normal exit with code 0.
 */
#include "platform/linux/resolvectl_control.h"

#include "platform/linux/system_dns_servers.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcResolvectl, "vantor.netconf.resolver")

namespace vantor {

bool ResolvectlControl::available() const {
    return resolvedRuns() &&
           !QStandardPaths::findExecutable(QStringLiteral("resolvectl")).isEmpty();
}

bool ResolvectlControl::setServers(const QString& interfaceName, const QStringList& servers) {
    // "--" ends the options, so neither the name nor a server can be read as one.
    return run(QStringList{QStringLiteral("dns"), QStringLiteral("--"), interfaceName} + servers);
}

bool ResolvectlControl::revert(const QString& interfaceName) {
    return run({QStringLiteral("revert"), QStringLiteral("--"), interfaceName});
}

bool ResolvectlControl::run(const QStringList& arguments) {
    QProcess process;
    // Error output joins standard output so that readAll() in the warning below picks up both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("resolvectl"), arguments);
    // Also false when the program could not be started, not just after ten seconds.
    if (!process.waitForFinished(10000)) {
        process.kill();
        // Gives the killed process time to end before the QProcess is destroyed.
        process.waitForFinished(2000);
        qCWarning(lcResolvectl) << "resolvectl did not finish:" << arguments.first();
        return false;
    }
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok)
        qCWarning(lcResolvectl) << "resolvectl" << arguments.first()
                                << "failed:" << QString::fromUtf8(process.readAll()).trimmed();
    return ok;
}

} // namespace vantor
