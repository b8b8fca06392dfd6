/*
 * Turns process signals into Qt signals through a descriptor the event loop watches. Blocking and
 * reading use the same set, because a signalfd yields a signal only while its ordinary delivery is
 * blocked.
 */
#include "signal_watch.h"

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace vantor::dialcli {

namespace {

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}

} // namespace

void SignalWatch::blockWatchedSignals() {
    const sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatch::SignalWatch(QObject* parent) : QObject(parent) {
    const sigset_t set = watchedSignals();
    m_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatch::drain);
}

SignalWatch::~SignalWatch() {
    // The notifier goes first, while the descriptor it watches is still open.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void SignalWatch::drain() {
    signalfd_siginfo info;
    bool stop = false, change = false;
    // The descriptor is non-blocking, so the read fails once nothing is pending and the loop ends.
    // SIGUSR1 and SIGTERM pending together give a single stopAsked().
    while (::read(m_fd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGUSR1)
            change = true;
        else
            stop = true;
    }
    // A stop wins over a change asked for at the same moment.
    if (stop)
        Q_EMIT stopAsked();
    else if (change)
        Q_EMIT changeAsked();
}

} // namespace vantor::dialcli
