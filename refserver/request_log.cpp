#include "request_log.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace vantor::refserver {

namespace {

constexpr std::size_t keptEntries = 10000;

} // namespace

bool RequestLog::open(const QString& file, QString* error) {
    if (file.isEmpty())
        return true;
    m_file.setFileName(file);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = QStringLiteral("cannot open the log %1: %2").arg(file, m_file.errorString());
        return false;
    }
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_enabled = true;
    return true;
}

void RequestLog::record(const LoggedRequest& request) {
    if (!m_enabled)
        return;
    QJsonArray headers;
    for (const auto& [name, value] : request.headers)
        headers.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(value)});
    const QJsonObject entry{
        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("host"), request.host},
        {QStringLiteral("port"), request.port},
        {QStringLiteral("remote"), request.remote},
        {QStringLiteral("method"), QString::fromLatin1(request.method)},
        {QStringLiteral("path"), QString::fromLatin1(request.path)},
        {QStringLiteral("query"), QString::fromLatin1(request.query)},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("body"), QString::fromLatin1(request.body.toBase64())},
    };
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    std::lock_guard lock(m_mutex);
    m_entries.push_back(line);
    if (m_entries.size() > keptEntries)
        m_entries.pop_front();
    if (m_file.isOpen()) {
        m_file.write(line + '\n');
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
