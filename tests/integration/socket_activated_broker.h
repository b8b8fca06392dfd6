#pragma once

// vantor-netd started as its socket unit starts it: the listening socket is made and held here,
// handed to each broker as fd 3 with LISTEN_FDS=1, and stays open across a broker's death, so a
// client's connection waits in its queue for the next broker. Root only; NETD_PATH names the
// program.

#include "netd/netd_client.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantor::test {

class SocketActivatedBroker {
public:
    ~SocketActivatedBroker() {
        kill();
        if (m_listening >= 0)
            ::close(m_listening);
    }

    // The socket at `path`, and the broker's options beside --socket and --journal (its group
    // is root and it leaves every resolver file alone unless they say otherwise); why the socket
    // could not be made, or empty.
    QString listen(const QString& path, const QString& journal, const QStringList& options = {}) {
        m_path = path;
        m_journal = journal;
        m_options = options.contains(QStringLiteral("--group"))
                        ? options
                        : QStringList{QStringLiteral("--group"), QStringLiteral("root")} + options;
        // The machine's own resolver file is never a test's to write.
        if (!m_options.contains(QStringLiteral("--resolv-conf")))
            m_options << QStringLiteral("--resolv-conf") << QStringLiteral("none");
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
        m_process->setChildProcessModifier([listening] { ::dup2(listening, 3); });
        // The shell takes its own pid for LISTEN_PID, then becomes the broker (exec keeps it).
        m_process->start(QStringLiteral("sh"),
                         QStringList{"-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" \"$@\"",
                                     QStringLiteral(NETD_PATH), "--socket", m_path, "--journal",
                                     m_journal} +
                             m_options);
        if (!m_process->waitForStarted(30000))
            return false;
        netd::NetdClient probe(m_path.toStdString());
        return probe.problem() == 0;
    }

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
    QString m_path, m_journal;
    QStringList m_options;
    int m_listening = -1;
    std::unique_ptr<QProcess> m_process;
};

} // namespace vantor::test
