#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>
#include <deque>
#include <mutex>

namespace vantor::refserver {

struct LoggedRequest {
    QString host; // the listener's address
    int port = 0;
    QString remote;
    QByteArray method;
    QByteArray path;  // as sent
    QByteArray query; // as sent, without the "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// What reached the protocol listeners, one JSON object per request. The entries kept in memory
// are exact, so that tests can assert through the control API (loopback only) what a client
// sent, passwords included. The file outlives the run: every secret field, parameter and header
// is masked there, and it is created readable by its owner only.
class RequestLog {
public:
    // `file` may be empty (no file). Returns false with a message when it cannot be opened.
    bool open(const QString& file, QString* error);
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

    void record(const LoggedRequest& request);
    QJsonArray entries() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    bool m_enabled = false;
    QFile m_file;
    std::deque<QByteArray> m_entries; // the newest ones, as JSON lines
};

} // namespace vantor::refserver
