#include "app/control_client.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantor {

namespace {

// The longest answer read: "ok" or one line of refusal.
constexpr qsizetype answerLimit = 256;

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool waitFor(int fd, short events, const QElapsedTimer& clock, int limitMs) {
    for (;;) {
        const qint64 left = limitMs - clock.elapsed();
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, int(left));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

ControlOutcome sendControlCommand(const QString& path, ControlCommand command, int limitMs) {
    ControlOutcome outcome;
    const QByteArray file = path.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (file.isEmpty() || file.size() >= qsizetype(sizeof address.sun_path))
        return outcome;
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return outcome;
    outcome.reached = true;

    QElapsedTimer clock;
    clock.start();
    const QByteArray request = controlCommandWord(command) + '\n';
    qsizetype sent = 0;
    while (sent < request.size()) {
        if (!waitFor(socket.get(), POLLOUT, clock, limitMs)) {
            outcome.refusal = QStringLiteral("the running client did not take the command");
            return outcome;
        }
        const ssize_t n = ::send(socket.get(), request.constData() + sent,
                                 size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            outcome.refusal = QStringLiteral("the running client closed the connection");
            return outcome;
        }
        sent += n;
    }

    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < answerLimit) {
        if (!waitFor(socket.get(), POLLIN, clock, limitMs)) {
            outcome.refusal = QStringLiteral("the running client did not answer");
            return outcome;
        }
        char buffer[answerLimit];
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    const QByteArray line = answer.left(answer.indexOf('\n')).trimmed();
    if (line != "ok")
        outcome.refusal = line.isEmpty() ? QStringLiteral("the running client gave no answer")
                                         : QString::fromUtf8(line.left(answerLimit));
    return outcome;
}

int handOverToRunningClient(const QStringList& arguments) {
    const std::optional<ControlCommand> command = controlCommandFromArguments(arguments);
    const QString path = controlSocketPath();
    if (!command) {
        if (path.isEmpty())
            return -1;
        const ControlOutcome shown = sendControlCommand(path, ControlCommand::Show);
        if (!shown.reached)
            return -1;
        std::fprintf(stderr, "vantor: already running; its window was brought up\n");
        return 0;
    }
    const QByteArray word = controlCommandWord(*command);
    if (path.isEmpty()) {
        std::fprintf(stderr,
                     "vantor: --%s: XDG_RUNTIME_DIR is not set, so no running Vantor can be "
                     "reached\n",
                     word.constData());
        return 1;
    }
    const ControlOutcome outcome = sendControlCommand(path, *command);
    if (!outcome.reached) {
        std::fprintf(stderr, "vantor: --%s: Vantor is not running for this user (%s)\n",
                     word.constData(), qPrintable(path));
        return 1;
    }
    if (!outcome.refusal.isEmpty()) {
        std::fprintf(stderr, "vantor: --%s: %s\n", word.constData(), qPrintable(outcome.refusal));
        return 1;
    }
    return 0;
}

} // namespace vantor
