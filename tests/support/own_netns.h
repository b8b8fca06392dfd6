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
#include <fcntl.h>
#include <sched.h>
#include <thread>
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

// A LAN in the namespace: a veth pair va/vb, 192.168.1.2/24 on va, the default route through
// 192.168.1.1 and, unless told otherwise, a permanent neighbour entry for that gateway (nothing
// answers ARP on the far end). The first failure, or empty.
inline QString buildLan(bool gatewayNeighbour = true) {
    QList<QStringList> steps{
        {"link", "set", "lo", "up"},
        {"link", "add", "va", "type", "veth", "peer", "name", "vb"},
        {"addr", "add", "192.168.1.2/24", "dev", "va"},
        {"link", "set", "va", "up"},
        {"link", "set", "vb", "up"},
        {"route", "add", "default", "via", "192.168.1.1", "dev", "va"},
    };
    if (gatewayNeighbour)
        steps << QStringList{"neigh", "replace", "192.168.1.1", "lladdr",   "02:00:00:00:00:01",
                             "dev",   "va",      "nud",         "permanent"};
    return runIpSteps(steps);
}

// The JSON output of `ip -j ...`.
inline QJsonArray ipJson(const QStringList& arguments) {
    return QJsonDocument::fromJson(runIp(QStringList{QStringLiteral("-j")} + arguments).toUtf8())
        .array();
}

// A namespace of the test's own with loopback up and a usable /dev/net/tun, for the tests that
// dial. Why it cannot be had, or empty.
inline QString enterDialNamespace() {
    QString skip = enterOwnNetworkNamespace();
    if (skip.isEmpty() && ::access("/dev/net/tun", R_OK | W_OK) != 0)
        skip = QStringLiteral("/dev/net/tun is missing or not usable");
    if (skip.isEmpty())
        skip = runIpSteps({{"link", "set", "lo", "up"}});
    return skip;
}

// The dial-up layer's TUN interfaces now in the namespace.
inline QStringList dialInterfaces() {
    QStringList names;
    for (const QJsonValue& link : ipJson({"link", "show"})) {
        const QString name = link[QStringLiteral("ifname")].toString();
        if (name.startsWith(QStringLiteral("vantor")))
            names << name;
    }
    return names;
}

// A second, named namespace reached from the caller's over a veth pair: the near end here with
// `nearCidr`, the far end there with `farCidr`, lo up there. Deleted with the object. Names
// are new for each one.
class PeerNamespace {
public:
    explicit PeerNamespace(const QString& prefix) {
        static int count = 0;
        const QString id =
            QString::number(::getpid()) + QLatin1Char('n') + QString::number(count++);
        m_name = QStringLiteral("vantor-%1-%2").arg(prefix, id);
        m_near = QStringLiteral("vpa") + id;
        m_far = QStringLiteral("vpb") + id;
    }
    ~PeerNamespace() {
        if (!m_added)
            return;
        // The pair first, at once: a namespace is torn down a moment after `netns del`, and
        // until then its link would keep routing the same addresses to the old far end.
        runIp({QStringLiteral("link"), QStringLiteral("del"), m_near});
        runIp({QStringLiteral("netns"), QStringLiteral("del"), m_name});
    }
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;

    // Makes the namespace and the link, then runs `more` (commands of the caller's namespace;
    // "-n", name() for the peer's). The first failure, or empty.
    QString open(const QString& nearCidr, const QString& farCidr,
                 const QList<QStringList>& more = {}) {
        QString error = runIpSteps({{"netns", "add", m_name}});
        if (!error.isEmpty())
            return error;
        m_added = true;
        return runIpSteps(
            QList<QStringList>{
                {"link", "add", m_near, "type", "veth", "peer", "name", m_far, "netns", m_name},
                {"addr", "add", nearCidr, "dev", m_near},
                {"link", "set", m_near, "up"},
                {"-n", m_name, "link", "set", "lo", "up"},
                {"-n", m_name, "addr", "add", farCidr, "dev", m_far},
                {"-n", m_name, "link", "set", m_far, "up"},
            } +
            more);
    }

    const QString& name() const { return m_name; }
    const QString& nearLink() const { return m_near; } // the link's end in the caller's namespace

    // Runs `work` on a thread that joined the namespace: sockets, interfaces and threads it
    // creates live there. False when it could not join.
    template <class Work> bool run(Work work) const {
        bool joined = false;
        std::thread([&] {
            const int fd =
                ::open(qPrintable(QStringLiteral("/run/netns/") + m_name), O_RDONLY | O_CLOEXEC);
            joined = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0)
                ::close(fd);
            if (joined)
                work();
        }).join();
        return joined;
    }

private:
    QString m_name, m_near, m_far;
    bool m_added = false;
};

} // namespace vantor::test
