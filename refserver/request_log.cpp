#include "request_log.h"

#include "log_masking.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor::refserver {

namespace {

constexpr std::size_t keptEntries = 10000;

QByteArray jsonLine(const LoggedRequest& request, const QString& time, bool masked) {
    QJsonArray headers;
    for (const auto& [name, value] : masked ? maskSecretHeaders(request.headers) : request.headers)
        headers.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(value)});
    const QByteArray query = masked ? maskSecretFields(request.query) : request.query;
    const QByteArray body = masked ? maskSecretBody(request.body) : request.body;
    const QJsonObject entry{
        {QStringLiteral("time"), time},
        {QStringLiteral("host"), request.host},
        {QStringLiteral("port"), request.port},
        {QStringLiteral("remote"), request.remote},
        {QStringLiteral("method"), QString::fromLatin1(request.method)},
        {QStringLiteral("path"), QString::fromLatin1(request.path)},
        {QStringLiteral("query"), QString::fromLatin1(query)},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("body"), QString::fromLatin1(body.toBase64())},
    };
    return QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

} // namespace

bool RequestLog::open(const QString& file, QString* error) {
    if (file.isEmpty())
        return true;
    // Created owner-only whatever the umask, so there is never a moment when others may open
    // it; a file left by an earlier run with a wider mode is narrowed before anything is added.
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot open the log %1: %2")
                     .arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::fchmod(fd, 0600) != 0 ||
        !m_file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        *error = QStringLiteral("cannot open the log %1: %2")
                     .arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    m_enabled = true;
    return true;
}

void RequestLog::record(const LoggedRequest& request) {
    if (!m_enabled)
        return;
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    const QByteArray line = jsonLine(request, time, false);
    const QByteArray maskedLine = m_file.isOpen() ? jsonLine(request, time, true) : QByteArray();
    std::lock_guard lock(m_mutex);
    m_entries.push_back(line);
    if (m_entries.size() > keptEntries)
        m_entries.pop_front();
    if (m_file.isOpen()) {
        m_file.write(maskedLine + '\n');
        m_file.flush();
    }
}

QJsonArray RequestLog::entries() const {
    std::lock_guard lock(m_mutex);
    QJsonArray result;
    for (const QByteArray& line : m_entries)
        result.append(QJsonDocument::fromJson(line).object());
    return result;
}

void RequestLog::clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

} // namespace vantor::refserver
