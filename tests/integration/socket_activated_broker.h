#pragma once

// vantor-netd started as its socket unit starts it: the listening socket is made and held here,
// handed to each broker as fd 3 with LISTEN_FDS=1, and stays open across a broker's death, so a
// client's connection waits in its queue for the next broker. The broker runs with the identity
// and capabilities its service unit gives it (User=, CapabilityBoundingSet=,
// AmbientCapabilities=, NoNewPrivileges=, read from the unit file itself), its journal in a
// folder of its own as the unit's RuntimeDirectory=, and a resolver file it manages is replaced
// through vantor-netd-resolv as there. Root only; NETD_PATH, NETD_RESOLV_PATH and NETD_UNIT_PATH
// name the programs and the unit.

#include "netd/netd_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTextStream>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantor::test {

// Who the unit runs the broker as, and with what.
struct BrokerIdentity {
    // Used when the unit's user does not exist on this machine (the package is not installed):
    // a uid without a name, and a group of the same number.
    static constexpr uid_t NamelessUid = 64900;

    uid_t uid = 0;
    gid_t gid = 0;
    bool named = false;       // the unit's user exists here: its groups are its own
    QStringList capabilities; // setpriv's names: net_admin, net_raw
    bool noNewPrivileges = false;
    QString problem; // why the unit could not be read, or empty

    // From the [Service] section of the unit at `unitPath`.
    static BrokerIdentity fromUnit(const QString& unitPath = QStringLiteral(NETD_UNIT_PATH)) {
        BrokerIdentity identity;
        QFile file(unitPath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            identity.problem = QStringLiteral("cannot read ") + unitPath;
            return identity;
        }
        QString section, user;
        QStringList bounding, ambient;
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (line.startsWith(u'[')) {
                section = line;
                continue;
            }
            const qsizetype equals = line.indexOf(u'=');
            if (section != QStringLiteral("[Service]") || line.startsWith(u'#') || equals < 0)
                continue;
            const QString key = line.left(equals);
            const QString value = line.mid(equals + 1);
            const QStringList words = value.split(u' ', Qt::SkipEmptyParts);
            if (key == QStringLiteral("User"))
                user = value;
            else if (key == QStringLiteral("CapabilityBoundingSet"))
                bounding = words;
            else if (key == QStringLiteral("AmbientCapabilities"))
                ambient = words;
            else if (key == QStringLiteral("NoNewPrivileges"))
                identity.noNewPrivileges = value == QStringLiteral("yes");
        }
        if (user.isEmpty() || user == QStringLiteral("root")) {
            identity.problem = unitPath + QStringLiteral(" runs the broker as root");
            return identity;
        }
        if (bounding != ambient) {
            identity.problem =
                unitPath + QStringLiteral(" bounds other capabilities than it grants");
            return identity;
        }
        for (const QString& capability : ambient)
            identity.capabilities << capability.mid(4).toLower(); // CAP_NET_ADMIN: net_admin
        if (const passwd* entry = ::getpwnam(qPrintable(user))) {
            identity.uid = entry->pw_uid;
            identity.gid = entry->pw_gid;
            identity.named = true;
        } else {
            identity.uid = NamelessUid;
            identity.gid = NamelessUid;
        }
        return identity;
    }

    // setpriv's arguments that give a program this identity.
    QStringList setprivArguments() const {
        const QString capabilitySet =
            QStringLiteral("-all,+") + capabilities.join(QStringLiteral(",+"));
        QStringList arguments{QStringLiteral("--reuid=%1").arg(uid),
                              QStringLiteral("--regid=%1").arg(gid),
                              named ? QStringLiteral("--init-groups")
                                    : QStringLiteral("--clear-groups"),
                              QStringLiteral("--inh-caps=") + capabilitySet,
                              QStringLiteral("--ambient-caps=") + capabilitySet,
                              QStringLiteral("--bounding-set=") + capabilitySet};
        if (noNewPrivileges)
            arguments << QStringLiteral("--no-new-privs");
        return arguments;
    }
};

class SocketActivatedBroker {
public:
    SocketActivatedBroker() : m_identity(BrokerIdentity::fromUnit()) {}
    ~SocketActivatedBroker() {
        kill();
        if (m_resolvHelper) {
            m_resolvHelper->kill();
            m_resolvHelper->waitForFinished(30000);
        }
        if (m_listening >= 0)
            ::close(m_listening);
        if (m_resolvListening >= 0) {
            ::close(m_resolvListening);
            ::unlink(QFile::encodeName(m_resolvSocket).constData());
        }
    }

    const BrokerIdentity& identity() const { return m_identity; }

    // The socket at `path`, and the broker's options beside --socket and --journal (its group
    // is root and it leaves every resolver file alone unless they say otherwise); why the socket
    // could not be made, or empty. The journal's folder is the broker's own, as the unit's
    // runtime directory: made for its user when missing, and never the folder of other files.
    QString listen(const QString& path, const QString& journal, const QStringList& options = {}) {
        if (!m_identity.problem.isEmpty())
            return m_identity.problem;
        m_path = path;
        m_journal = journal;
        m_options = options.contains(QStringLiteral("--group"))
                        ? options
                        : QStringList{QStringLiteral("--group"), QStringLiteral("root")} + options;
        // The machine's own resolver file is never a test's to write.
        if (!m_options.contains(QStringLiteral("--resolv-conf")))
            m_options << QStringLiteral("--resolv-conf") << QStringLiteral("none");
        if (QString error = makeRuntimeDirectory(); !error.isEmpty())
            return error;
        if (QString error = startResolvHelper(); !error.isEmpty())
            return error;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
            return QStringLiteral("no socket for the broker");
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 16) != 0) {
            ::close(fd);
            return QStringLiteral("cannot listen on ") + path;
        }
        // Never fd 3 itself here: the child's dup2 onto 3 must clear close-on-exec.
        m_listening = fd == 3 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 10) : fd;
        if (fd == 3)
            ::close(fd);
        return {};
    }

    // Starts a broker on the socket; whether it answers.
    bool start(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->setProcessEnvironment(environment);
        const int listening = m_listening;
        m_process->setChildProcessModifier([listening] {
            ::dup2(listening, 3);
            if (!tunForEveryone())
                ::_exit(97);
        });
        // The shell takes its own pid for LISTEN_PID, then becomes setpriv, which becomes the
        // broker with the unit's identity (exec keeps the pid).
        m_process->start(
            QStringLiteral("sh"),
            QStringList{"-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec setpriv \"$@\"", "sh"} +
                m_identity.setprivArguments() +
                QStringList{QStringLiteral(NETD_PATH), "--socket", m_path, "--journal", m_journal} +
                m_options);
        if (!m_process->waitForStarted(30000))
            return false;
        netd::NetdClient probe(m_path.toStdString());
        return probe.problem() == 0 && runsAsUnit();
    }

    // Whether the broker runs with the unit's identity: its user, and no capability beside the
    // unit's in any set.
    bool runsAsUnit() const {
        QFile status(QStringLiteral("/proc/%1/status").arg(processId()));
        if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        QMap<QString, QString> fields;
        for (const QByteArray& line : status.readAll().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                fields[QString::fromLatin1(line.left(colon))] =
                    QString::fromLatin1(line.mid(colon + 1)).simplified();
        }
        const QString uid = QString::number(m_identity.uid);
        const QString effective = fields.value(QStringLiteral("CapEff"));
        return fields.value(QStringLiteral("Uid")) == QStringList{uid, uid, uid, uid}.join(u' ') &&
               !effective.isEmpty() && effective == fields.value(QStringLiteral("CapBnd")) &&
               effective == fields.value(QStringLiteral("CapAmb")) &&
               fields.value(QStringLiteral("NoNewPrivs")) ==
                   (m_identity.noNewPrivileges ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // The broker's process id while it runs, or 0.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }

    // Whether a client's connection waits in the socket's queue for a broker to take it.
    bool connectionWaiting() const {
        pollfd pending{m_listening, POLLIN, 0};
        return ::poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN) != 0;
    }

    void kill() { stop(SIGKILL); }

    // Ends the broker with `signal` and waits for it.
    void stop(int signal) {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process->processId()), signal);
        m_process->waitForFinished(30000);
    }

private:
    // The broker opens /dev/net/tun as its own user, which udev's rule makes possible (mode 0666)
    // on every machine that runs systemd. Where no udev ran, the node is root's alone: the child
    // then gets a mount namespace of its own with a /dev/net whose tun node has udev's mode, as the
    // unit's PrivateDevices= gives the broker a /dev of its own. Whether it may open it.
    static bool tunForEveryone() {
        struct stat node {};
        if (::stat("/dev/net/tun", &node) != 0 || (node.st_mode & 0666) == 0666)
            return true;
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", "/dev/net", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") == 0 &&
               ::mknod("/dev/net/tun", S_IFCHR | 0666, node.st_rdev) == 0 &&
               ::chmod("/dev/net/tun", 0666) == 0;
    }

    QString makeRuntimeDirectory() {
        const QFileInfo journal(m_journal);
        const QString folder = journal.absolutePath();
        const QByteArray name = QFile::encodeName(folder);
        struct stat existing {};
        if (::stat(name.constData(), &existing) == 0) {
            if (existing.st_uid != m_identity.uid)
                return folder + QStringLiteral(" is not the broker's own folder: give its journal "
                                               "a folder of its own");
        } else if (::mkdir(name.constData(), 0700) != 0 ||
                   ::chown(name.constData(), m_identity.uid, m_identity.gid) != 0) {
            return QStringLiteral("cannot make the broker's folder ") + folder;
        }
        // The folders above it are the test's: the broker only passes through them.
        const QByteArray parent = QFile::encodeName(QFileInfo(folder).absolutePath());
        struct stat above {};
        if (::stat(parent.constData(), &above) != 0 ||
            ::chmod(parent.constData(), (above.st_mode & 07777) | 0111) != 0)
            return QStringLiteral("cannot open the way to ") + folder;
        return {};
    }

    // A resolver file the broker manages is replaced by vantor-netd-resolv as root without any
    // capability, as vantor-netd-resolv.service runs it, on a socket only the broker may use.
    QString startResolvHelper() {
        const qsizetype at = m_options.indexOf(QStringLiteral("--resolv-conf"));
        const QString resolvConf = at + 1 < m_options.size() ? m_options[at + 1] : QString();
        if (resolvConf.isEmpty() || resolvConf == QStringLiteral("none"))
            return {};
        // Made here as its socket unit makes it: the broker's alone, beside the broker's folder.
        const QString socket = QFileInfo(m_journal).absolutePath() + QStringLiteral("-resolv.sock");
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(socket);
        if (fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
            return QStringLiteral("no socket for vantor-netd-resolv");
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chown(name.constData(), m_identity.uid, m_identity.gid) != 0 ||
            ::chmod(name.constData(), 0600) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            return QStringLiteral("cannot listen on ") + socket;
        }
        m_resolvSocket = socket;
        m_resolvListening = fd == 3 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 10) : fd;
        if (fd == 3)
            ::close(fd);
        m_resolvHelper = std::make_unique<QProcess>();
        m_resolvHelper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const int listening = m_resolvListening;
        m_resolvHelper->setChildProcessModifier([listening] { ::dup2(listening, 3); });
        // Root without any capability, as vantor-netd-resolv.service runs it.
        m_resolvHelper->start(QStringLiteral("sh"),
                              {"-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec setpriv \"$@\"", "sh",
                               "--inh-caps=-all", "--bounding-set=-all", "--no-new-privs",
                               QStringLiteral(NETD_RESOLV_PATH), "--resolv-conf", resolvConf,
                               "--user", QString::number(m_identity.uid)});
        if (!m_resolvHelper->waitForStarted(30000))
            return QStringLiteral("vantor-netd-resolv did not start");
        m_options << QStringLiteral("--resolv-conf-helper") << socket;
        return {};
    }

    BrokerIdentity m_identity;
    QString m_path, m_journal;
    QStringList m_options;
    int m_listening = -1;
    std::unique_ptr<QProcess> m_process;
    int m_resolvListening = -1;
    QString m_resolvSocket;
    std::unique_ptr<QProcess> m_resolvHelper;
};

} // namespace vantor::test
