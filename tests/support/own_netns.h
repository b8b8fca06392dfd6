#pragma once

// A network namespace of the test's own: the calling process leaves the machine's namespace for a
// new, empty one (so nothing it changes touches the machine) and runs `ip` inside it.

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace vantor::test {

// Moves the process into a new, empty network namespace. Why it cannot, or empty. Each call
// gives a fresh namespace; child processes started afterwards share it.
inline QString enterOwnNetworkNamespace() {
    if (::geteuid() != 0)
        return QStringLiteral("a network namespace of the test's own needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        return QStringLiteral("the ip command (iproute2) is not installed");
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare(CLONE_NEWNET): %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

// Runs `ip` with these arguments; its standard output, or an error text in `error`.
inline QString runIp(const QStringList& arguments, QString* error = nullptr) {
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    if (!ip.waitForFinished(30000) || ip.exitStatus() != QProcess::NormalExit ||
        ip.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("ip %1: %2")
                         .arg(arguments.join(u' '),
                              QString::fromUtf8(ip.readAllStandardError()).trimmed());
        return {};
    }
    return QString::fromUtf8(ip.readAllStandardOutput());
}

// Runs each `ip` command in turn; the first failure, or empty.
inline QString runIpSteps(const QList<QStringList>& steps) {
    for (const QStringList& step : steps) {
        QString error;
        runIp(step, &error);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

// The JSON output of `ip -j ...`.
inline QJsonArray ipJson(const QStringList& arguments) {
    return QJsonDocument::fromJson(runIp(QStringList{QStringLiteral("-j")} + arguments).toUtf8())
        .array();
}

} // namespace vantor::test
