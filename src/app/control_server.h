#pragma once

#include "app/control_commands.h"

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace vantor {

// The running client's end of the control socket. Only processes of this user are heard (the
// socket is 0600 and each caller's uid is checked); each connection carries one command line of a
// few bytes, gets one answer line and is closed; a caller that sends too much or nothing for a
// while is dropped, and only a few callers are served at once.
class ControlServer : public QObject {
    Q_OBJECT

public:
    // Decides a command as it arrives: an empty text takes it (and answers "ok"), any other text
    // is the refusal sent back. Runs while the caller waits, so the work itself is best queued.
    using Handler = std::function<QString(ControlCommand)>;

    explicit ControlServer(Handler handler, QObject* parent = nullptr);
    ~ControlServer() override;

    // Listens at `path`. A socket left there by a client that is gone is replaced; one that
    // still answers is another running client, and then this one does not listen (false, with
    // the reason in `error`).
    bool listen(const QString& path, QString* error = nullptr);
    QString path() const;

    static constexpr int maxCallers = 4;
    static constexpr int lineLimit = 64;
    static constexpr int idleLimitMs = 3000;

private:
    void accept();
    void read(QLocalSocket* caller);
    void answer(QLocalSocket* caller, const QByteArray& line);

    Handler m_handler;
    QLocalServer* m_server;
    int m_callers = 0;
};

} // namespace vantor
