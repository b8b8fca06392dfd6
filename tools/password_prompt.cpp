#include "password_prompt.h"

#include <QFile>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace vantor::dialcli {

namespace {

QString firstLine(QIODevice& device) {
    QByteArray line = device.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// The terminal's settings before the echo went off, for the handler below.
termios savedTerminal{};

// Ctrl+C or a SIGTERM while the echo is off: the terminal gets its echo back before the
// program ends as the signal would have ended it.
extern "C" void restoreTerminalAndDie(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Reads one line typed on the terminal without echoing it. The program blocks SIGINT and
// SIGTERM for its signal watcher; while the user types they end it, as they would any prompt.
std::optional<QString> readWithoutEcho(const QString& prompt) {
    if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return std::nullopt;
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    std::fputs(qPrintable(prompt), stderr);
    std::fflush(stderr);

    struct sigaction restoring {};
    restoring.sa_handler = restoreTerminalAndDie;
    sigemptyset(&restoring.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    ::sigaction(SIGINT, &restoring, &oldInt);
    ::sigaction(SIGTERM, &restoring, &oldTerm);
    sigset_t stops, previous;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    pthread_sigmask(SIG_UNBLOCK, &stops, &previous);

    QByteArray line;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
        line += c;

    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    while (line.endsWith('\r'))
        line.chop(1);
    const QString password = QString::fromUtf8(line);
    line.fill('\0');
    return password;
}

} // namespace

std::optional<QString> passwordFromFile(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the password file: %1").arg(file.errorString());
        return std::nullopt;
    }
    return firstLine(file);
}

std::optional<QString> passwordFromStandardInput(const QString& prompt, QString& error) {
    if (::isatty(STDIN_FILENO)) {
        if (std::optional<QString> typed = readWithoutEcho(prompt))
            return typed;
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the password from standard input");
        return std::nullopt;
    }
    return firstLine(in);
}

} // namespace vantor::dialcli
