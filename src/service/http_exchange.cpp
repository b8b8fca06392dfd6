#include "service/http_exchange.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace vantor {

Q_LOGGING_CATEGORY(lcHttp, "vantor.service")

namespace {

// How much of the body Qt buffers before the reply is read: the body is taken in pieces of
// this size so that a large one is noticed before it is held whole.
constexpr qint64 readBufferBytes = 256 * 1024;

// The address as it may be logged: scheme, host, port and path. The query carries the catalogue
// token and the user name, so it never reaches the log, nor does Qt's error text, which repeats
// the whole address.
QString loggable(const QUrl& url) {
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

// Collects the body of one reply and abandons the reply once the body, declared or received,
// passes maxReplyBytes.
class BoundedBody {
public:
    explicit BoundedBody(QNetworkReply& reply)
        : m_reply(reply), m_declared(QObject::connect(&reply, &QNetworkReply::metaDataChanged,
                                                      &reply, [this] { checkDeclaredSize(); })),
          m_arrived(
              QObject::connect(&reply, &QNetworkReply::readyRead, &reply, [this] { take(); })) {}
    ~BoundedBody() {
        QObject::disconnect(m_declared);
        QObject::disconnect(m_arrived);
    }
    BoundedBody(const BoundedBody&) = delete;
    BoundedBody& operator=(const BoundedBody&) = delete;

    bool tooLarge() const { return m_tooLarge; }

    // What arrived, the rest of the reply included.
    QByteArray finish() {
        take();
        return m_body;
    }

private:
    void checkDeclaredSize() {
        const QVariant declared = m_reply.header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > maxReplyBytes)
            abandon();
    }

    void take() {
        if (m_tooLarge)
            return;
        if (m_reply.bytesAvailable() > maxReplyBytes - m_body.size()) {
            abandon();
            return;
        }
        m_body += m_reply.readAll();
    }

    void abandon() {
        if (m_tooLarge)
            return;
        m_tooLarge = true;
        m_body.clear();
        m_body.squeeze();
        m_reply.abort();
    }

    QNetworkReply& m_reply;
    QMetaObject::Connection m_declared;
    QMetaObject::Connection m_arrived;
    QByteArray m_body;
    bool m_tooLarge = false;
};

} // namespace

std::optional<QByteArray> exchangeOnce(HttpMethod method, QNetworkRequest request,
                                       std::chrono::milliseconds timeout, const QByteArray& body) {
    if (!QCoreApplication::instance() || QCoreApplication::closingDown())
        return std::nullopt;
    if (!request.url().isValid() || request.url().scheme().isEmpty()) {
        qCDebug(lcHttp) << "not a valid address:" << loggable(request.url());
        return std::nullopt;
    }
    request.setTransferTimeout(static_cast<int>(timeout.count()));

    QNetworkAccessManager client; // fresh per request: no cookies or connections carried over
    std::unique_ptr<QNetworkReply> reply(method == HttpMethod::Get ? client.get(request)
                                                                   : client.post(request, body));
    reply->setReadBufferSize(readBufferBytes);
    BoundedBody received(*reply);
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop,
                     &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();

    const QString where = loggable(request.url());
    if (!reply->isFinished()) {
        reply->abort();
        qCDebug(lcHttp) << "request abandoned while quitting:" << where;
        return std::nullopt;
    }
    if (received.tooLarge()) {
        qCDebug(lcHttp) << "reply larger than" << maxReplyBytes << "bytes abandoned:" << where;
        return std::nullopt;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status >= 300) {
        qCDebug(lcHttp) << "request failed:" << where << "network error" << reply->error()
                        << "HTTP status" << status;
        return std::nullopt;
    }
    QByteArray whole = received.finish();
    if (received.tooLarge()) {
        qCDebug(lcHttp) << "reply larger than" << maxReplyBytes << "bytes abandoned:" << where;
        return std::nullopt;
    }
    return whole;
}

} // namespace vantor
