#pragma once

// Hosts with chosen ICMP delays, for probe tests and benchmarks: each target network namespace is
// joined to the caller's namespace by a veth pair, ignores echo requests in its kernel
// (net.ipv4.icmp_echo_ignore_all=1) and runs the echo responder of helper_icmp_namespaces, which
// answers each of its addresses after that address's delay. Addresses come from 198.18.0.0/15
// (the benchmarking range), one unused /24 per namespace. Names carry the process id, so runs
// do not collide, and namespaces left by a run that died are removed by the next one.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <memory>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace vantor::test {

class NetnsLab {
public:
    static constexpr int Silent = -1; // an address that never answers

    explicit NetnsLab(QString helperPath) : m_helper(std::move(helperPath)) {
        m_token = QString::number(QRandomGenerator::global()->bounded(0x100000), 16);
        removeStaleNamespaces();
    }

    ~NetnsLab() {
        for (auto& responder : m_responders) {
            responder->closeWriteChannel(); // the responder ends when its input closes
            if (!responder->waitForFinished(2000)) {
                responder->kill();
                responder->waitForFinished(2000);
            }
        }
        for (const Namespace& ns : m_namespaces)
            run({"netns", "del", ns.name});
    }

    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // Why no lab can be built here, or empty when it can.
    static QString unavailableReason() {
        if (::geteuid() != 0)
            return QStringLiteral("network namespaces need root");
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
            return QStringLiteral("the ip command (iproute2) is not installed");
        return {};
    }

    const QString& error() const { return m_error; }

    // A namespace whose addresses answer after these delays in ms (Silent: never). Returns the
    // addresses in the same order, or nothing (see error()).
    QStringList addNamespace(const QList<int>& delaysMs) {
        const int index = int(m_namespaces.size());
        Namespace ns;
        ns.name = QStringLiteral("vantor-icmp-%1-%2-%3").arg(::getpid()).arg(m_token).arg(index);
        const QString outer = QStringLiteral("vq%1%2o").arg(m_token).arg(index);
        const QString inner = QStringLiteral("vq%1%2i").arg(m_token).arg(index);
        const QString prefix = unusedPrefix();
        if (prefix.isEmpty()) {
            m_error = QStringLiteral("no unused /24 in 198.18.0.0/15");
            return {};
        }
        ns.rootAddress = prefix + QStringLiteral(".1");
        if (!run({"netns", "add", ns.name}))
            return {};
        m_namespaces.push_back(ns);
        const QStringList steps[] = {
            {"link", "add", outer, "type", "veth", "peer", "name", inner, "netns", ns.name},
            {"addr", "add", ns.rootAddress + "/24", "dev", outer},
            {"link", "set", outer, "up"},
            {"-n", ns.name, "link", "set", "lo", "up"},
            {"-n", ns.name, "link", "set", inner, "up"},
        };
        for (const QStringList& step : steps)
            if (!run(step))
                return {};
        QStringList addresses;
        QStringList responderArgs{QStringLiteral("respond")};
        for (qsizetype i = 0; i < delaysMs.size(); ++i) {
            const QString address = prefix + u'.' + QString::number(i + 2);
            if (!run({"-n", ns.name, "addr", "add", address + "/24", "dev", inner}))
                return {};
            addresses << address;
            if (delaysMs.at(i) != Silent)
                responderArgs << address + u'=' + QString::number(delaysMs.at(i));
        }
        // The responder also sets icmp_echo_ignore_all, so it runs even when no address answers.
        auto responder = std::make_unique<QProcess>();
        responder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        responder->start(QStringLiteral("ip"),
                         QStringList{"netns", "exec", ns.name, m_helper} + responderArgs);
        if (!responder->waitForStarted(30000) || !responder->waitForReadyRead(30000) ||
            !responder->readLine().startsWith("ready")) {
            m_error = QStringLiteral("echo responder in %1 did not start").arg(ns.name);
            return {};
        }
        m_responders.push_back(std::move(responder));
        return addresses;
    }

    // The caller's address on the veth to namespace `index`.
    QString rootAddress(int index) const { return m_namespaces.at(size_t(index)).rootAddress; }
    QString namespaceName(int index) const { return m_namespaces.at(size_t(index)).name; }

    // Runs the helper inside namespace `index`; its standard output, trimmed.
    QString runHelper(int index, const QStringList& args, int* exitCode = nullptr) const {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral("ip"),
                    QStringList{"netns", "exec", namespaceName(index), m_helper} + args);
        child.waitForFinished(30000);
        if (exitCode)
            *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    }

private:
    struct Namespace {
        QString name;
        QString rootAddress;
    };

    bool run(const QStringList& args) {
        QProcess ip;
        ip.start(QStringLiteral("ip"), args);
        if (!ip.waitForFinished(10000) || ip.exitStatus() != QProcess::NormalExit ||
            ip.exitCode() != 0) {
            m_error =
                QStringLiteral("ip %1: %2")
                    .arg(args.join(u' '), QString::fromUtf8(ip.readAllStandardError()).trimmed());
            return false;
        }
        return true;
    }

    QString unusedPrefix() {
        QProcess ip;
        ip.start(QStringLiteral("ip"), {"-4", "-o", "addr", "show"});
        ip.waitForFinished(10000);
        const QString inUse = QString::fromUtf8(ip.readAllStandardOutput());
        for (int attempt = 0; attempt < 64; ++attempt) {
            const int slot = QRandomGenerator::global()->bounded(512);
            const QString prefix = QStringLiteral("198.%1.%2").arg(18 + slot / 256).arg(slot % 256);
            if (!inUse.contains(u' ' + prefix + u'.'))
                return prefix;
        }
        return {};
    }

    void removeStaleNamespaces() {
        const QStringList names = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files);
        for (const QString& name : names) {
            const QStringList parts = name.split(u'-');
            if (parts.size() != 5 || parts.at(0) != u"vantor" || parts.at(1) != u"icmp")
                continue;
            const pid_t pid = pid_t(parts.at(2).toInt());
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
                run({"netns", "del", name});
        }
    }

    QString m_helper;
    QString m_token;
    QString m_error;
    std::vector<Namespace> m_namespaces;
    std::vector<std::unique_ptr<QProcess>> m_responders;
};

} // namespace vantor::test
