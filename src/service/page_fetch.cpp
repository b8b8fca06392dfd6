/*
 * Fetches a page through exchangeOnce and decodes it, so a failed exchange and an empty body both
 * end as empty text.
 */
#include "service/page_fetch.h"

#include "service/http_exchange.h"

#include <QUrl>

namespace vantor {

QString pageFetch(const QString& url, const AnsiCodec& codec, std::chrono::milliseconds timeout) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("zizezir_ozuze"));
    // Follows redirects, but not one from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    const std::optional<QByteArray> body = exchangeOnce(HttpMethod::Get, request, timeout);
    return body ? codec.decode(*body) : QString();
}

} // namespace vantor
