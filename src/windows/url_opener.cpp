#include "windows/url_opener.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>

namespace vantor {

Q_LOGGING_CATEGORY(lcOpener, "vantor.windows")

bool isWebAddress(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool DesktopUrlOpener::open(const QString& address) {
    if (!isWebAddress(address)) {
        qCWarning(lcOpener) << "not opening an address that is not http or https:"
                            << QUrl(address).scheme();
        return false;
    }
    return QDesktopServices::openUrl(QUrl(address.trimmed()));
}

} // namespace vantor
