#include "service/form_post.h"

#include "service/http_exchange.h"

#include <QUrl>

namespace vantor {

QByteArray encodeFormValue(const QString& value) {
    // Letters, digits and "-._~" are never encoded; this is the rest of printable ASCII that
    // travels as it is. A space, *#%<>[], the field cutters "&", "=", "+" and every byte outside
    // printable ASCII are encoded.
    static const QByteArray sentAsItIs = QByteArrayLiteral("!\"$'(),/:;?@\\^`{|}");
    return value.toUtf8().toPercentEncoding(sentAsItIs);
}

QByteArray formBody(const Form& form) {
    QByteArrayList lines;
    for (const FormField& field : form)
        lines << field.name.toUtf8() + '=' + encodeFormValue(field.value);
    return lines.join('&').trimmed();
}

std::optional<QString> tryFormPost(const QString& url, const Form& form, const AnsiCodec& codec,
                                   std::chrono::milliseconds timeout) {
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Accept", "text/html, */*");
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    const std::optional<QByteArray> body =
        exchangeOnce(HttpMethod::Post, request, timeout, formBody(form));
    if (!body)
        return std::nullopt;
    return codec.decode(*body);
}

QString formPost(const QString& url, const Form& form, const AnsiCodec& codec,
                 std::chrono::milliseconds timeout) {
    return tryFormPost(url, form, codec, timeout).value_or(QString());
}

} // namespace vantor
