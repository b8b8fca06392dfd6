#include "service/http_exchange.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace vantor {

Q_LOGGING_CATEGORY(lcHttp, "vantor.service")

std::optional<QByteArray> exchangeOnce(HttpMethod method, QNetworkRequest request,
                                       std::chrono::milliseconds timeout, const QByteArray& body) {
    if (!QCoreApplication::instance() || QCoreApplication::closingDown())
        return std::nullopt;
    if (!request.url().isValid() || request.url().scheme().isEmpty()) {
        qCDebug(lcHttp) << "not a valid address:" << request.url().toString(QUrl::RemoveQuery);
        return std::nullopt;
    }
    request.setTransferTimeout(static_cast<int>(timeout.count()));

    QNetworkAccessManager client; // fresh per request: no cookies or connections carried over
    std::unique_ptr<QNetworkReply> reply(method == HttpMethod::Get ? client.get(request)
                                                                   : client.post(request, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop,
                     &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();

    const QString where = request.url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    if (!reply->isFinished()) {
        reply->abort();
        qCDebug(lcHttp) << "request abandoned while quitting:" << where;
        return std::nullopt;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status >= 300) {
        qCDebug(lcHttp) << "request failed:" << where << status << reply->errorString();
        return std::nullopt;
    }
    return reply->readAll();
}

} // namespace vantor
