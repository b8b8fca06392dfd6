#pragma once

// Passes every echo to a real one and keeps each host's replies, so a test can compare what the
// engines show with what was measured on the wire instead of with a guessed margin.

#include "support/icmp_echo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <mutex>

namespace vantor::test {

class RecordingEcho : public IcmpEcho {
public:
    explicit RecordingEcho(IcmpEcho& real) : m_real(real) {}

    Reply echo(const QString& host, int dataBytes, int ttl,
               std::chrono::milliseconds wait) override {
        const Reply reply = m_real.echo(host, dataBytes, ttl, wait);
        const std::lock_guard lock(m_mutex);
        m_replies[host] << reply;
        return reply;
    }

    QList<Reply> replies(const QString& host) const {
        const std::lock_guard lock(m_mutex);
        return m_replies.value(host);
    }

private:
    IcmpEcho& m_real;
    mutable std::mutex m_mutex;
    QHash<QString, QList<Reply>> m_replies;
};

} // namespace vantor::test
