#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace vantor::dialcli {

// SIGINT and SIGTERM (stop) and SIGUSR1 (change line) read from a signalfd on the event loop,
// so a handler never runs inside a service request or a dial. blockWatchedSignals() must run in
// main() before any thread starts, so that no thread takes them the ordinary way.
class SignalWatch : public QObject {
    Q_OBJECT

public:
    static void blockWatchedSignals();

    explicit SignalWatch(QObject* parent = nullptr);
    ~SignalWatch() override;

    bool isValid() const { return m_fd >= 0; }

Q_SIGNALS:
    void stopAsked();
    void changeAsked();

private:
    void drain();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace vantor::dialcli
