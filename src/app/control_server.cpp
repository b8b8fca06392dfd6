#include "app/control_server.h"

#include "app/shell_log.h"
#include "support/peer_credentials.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>
#include <unistd.h>

namespace vantor {

ControlServer::ControlServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new QLocalServer(this)) {
    // The folder ($XDG_RUNTIME_DIR) is the user's own already; the socket is made so as well.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(maxCallers);
    connect(m_server, &QLocalServer::newConnection, this, &ControlServer::accept);
}

ControlServer::~ControlServer() {
    m_server->close();
}

QString ControlServer::path() const {
    return m_server->fullServerName();
}

bool ControlServer::listen(const QString& path, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no runtime folder ($XDG_RUNTIME_DIR) for the control socket"));
    // Checked before listening: the listen itself would put a new socket over one that is live.
    if (QFileInfo::exists(path)) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(1000))
            return fail(QStringLiteral("another client listens at ") + path);
        // Nobody answers: the socket of a client that ended without removing it.
        QLocalServer::removeServer(path);
    }
    if (!m_server->listen(path))
        return fail(m_server->errorString());
    // Read and write is all a caller needs.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

void ControlServer::accept() {
    while (QLocalSocket* caller = m_server->nextPendingConnection()) {
        const std::optional<uid_t> uid = peerUid(int(caller->socketDescriptor()));
        if (!uid || *uid != ::geteuid() || m_callers >= maxCallers) {
            qCWarning(lcShell) << "control socket: caller refused"
                               << (uid ? QStringLiteral("(uid %1)").arg(*uid) : QString());
            caller->abort();
            caller->deleteLater();
            continue;
        }
        ++m_callers;
        connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
        connect(caller, &QObject::destroyed, this, [this] { --m_callers; });
        connect(caller, &QLocalSocket::readyRead, this, [this, caller] { read(caller); });
        QTimer::singleShot(idleLimitMs, caller, [caller] { caller->abort(); });
        read(caller);
    }
}

void ControlServer::read(QLocalSocket* caller) {
    if (caller->property("answered").toBool())
        return;
    if (caller->canReadLine()) {
        answer(caller, caller->readLine(lineLimit + 1).trimmed());
        return;
    }
    if (caller->bytesAvailable() > lineLimit)
        answer(caller, {});
}

void ControlServer::answer(QLocalSocket* caller, const QByteArray& line) {
    caller->setProperty("answered", true);
    QString refusal;
    if (const std::optional<ControlCommand> command = controlCommandFromWord(line))
        refusal = m_handler ? m_handler(*command) : QStringLiteral("not ready");
    else
        refusal = QStringLiteral("unknown command");
    caller->write(refusal.isEmpty() ? QByteArray("ok\n") : refusal.toUtf8() + '\n');
    caller->disconnectFromServer();
}

} // namespace vantor
