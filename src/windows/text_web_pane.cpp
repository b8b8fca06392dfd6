#include "windows/text_web_pane.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

namespace vantor {

Q_LOGGING_CATEGORY(lcWebPane, "vantor.app.web")

namespace {

// Limits that keep a misbehaving server from filling memory through the pane.
constexpr qint64 maxPageBytes = 4 * 1024 * 1024;
constexpr qint64 maxImageBytes = 2 * 1024 * 1024;
constexpr qsizetype maxImages = 64;
constexpr int readTimeoutMs = 30000;

bool isWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString decodePage(const QByteArray& body, const QByteArray& contentType) {
    const qsizetype at = contentType.toLower().indexOf("charset=");
    if (at >= 0) {
        QByteArray name = contentType.mid(at + 8);
        name = name.left(name.indexOf(';')).trimmed();
        name.replace('"', QByteArray());
        QStringDecoder named(name.constData());
        if (named.isValid())
            return named.decode(body);
    }
    QStringDecoder fromPage = QStringDecoder::decoderForHtml(body);
    if (fromPage.isValid())
        return fromPage.decode(body);
    return QString::fromUtf8(body);
}

} // namespace

// The browser part of the pane: resources come only from the pane's own downloads. A null
// answer would make the document read a local file of that name itself, so everything but an
// inline data: picture gets an empty, non-null answer.
class PaneBrowser : public QTextBrowser {
public:
    explicit PaneBrowser(TextWebPane* pane) : QTextBrowser(pane), m_pane(pane) {}

    QVariant loadResource(int type, const QUrl& name) override {
        if (type == QTextDocument::ImageResource) {
            if (name.scheme() == QLatin1String("data"))
                return {}; // decoded by the document itself
            return m_pane->image(m_pane->m_url.resolved(name));
        }
        return QByteArray();
    }

private:
    TextWebPane* m_pane;
};

TextWebPane::TextWebPane(QWidget* parent)
    : WebPane(parent), m_view(new PaneBrowser(this)), m_network(new QNetworkAccessManager(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setOpenLinks(false);
    m_view->setOpenExternalLinks(false);
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_network->setTransferTimeout(readTimeoutMs);
    connect(m_view, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        const QUrl target = m_url.resolved(link);
        if (isWebScheme(target))
            navigate(target);
    });
}

TextWebPane::~TextWebPane() {
    abortAll();
}

QString TextWebPane::plainText() const {
    return m_view->toPlainText();
}

void TextWebPane::abortAll() {
    ++m_generation;
    if (m_page)
        m_page->abort();
    for (const QPointer<QNetworkReply>& reply : std::as_const(m_pendingImages))
        if (reply)
            reply->abort();
    m_pendingImages.clear();
}

QNetworkReply* TextWebPane::get(const QUrl& url, qint64 sizeLimit) {
    QNetworkReply* reply = m_network->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, sizeLimit](qint64 received) {
        if (received > sizeLimit) {
            qCWarning(lcWebPane) << "download larger than" << sizeLimit << "bytes abandoned:"
                                 << reply->url().toDisplayString(QUrl::RemoveQuery);
            reply->abort();
        }
    });
    return reply;
}

void TextWebPane::navigate(const QUrl& url) {
    abortAll();
    m_url = url;
    m_images.clear();
    m_html.clear();
    m_view->clear();
    if (!isWebScheme(url)) {
        showError(QStringLiteral("Only http and https addresses can be shown here."));
        return;
    }
    const quint64 generation = m_generation;
    QNetworkReply* reply = get(url, maxPageBytes);
    m_page = reply;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation] { pageArrived(reply, generation); });
}

void TextWebPane::pageArrived(QNetworkReply* reply, quint64 generation) {
    reply->deleteLater();
    if (generation != m_generation)
        return;
    m_page.clear();
    if (reply->error() != QNetworkReply::NoError) {
        // The error text repeats the whole address; the log gets it without its query.
        qCDebug(lcWebPane) << "page not loaded:" << reply->error()
                           << reply->url().toDisplayString(QUrl::RemoveQuery);
        showError(reply->errorString());
        return;
    }
    // The progress check may come too late when the whole body arrived at once.
    const QByteArray body = reply->read(maxPageBytes + 1);
    if (body.size() > maxPageBytes) {
        showError(QStringLiteral("The page is too large to be shown here."));
        return;
    }
    // A redirect may have moved the page; relative links and pictures follow it.
    m_url = reply->url();
    m_html =
        decodePage(body, reply->header(QNetworkRequest::ContentTypeHeader).toString().toLatin1());
    m_view->setHtml(m_html);
    Q_EMIT loadFinished(true);
}

void TextWebPane::showError(const QString& reason) {
    m_html = QStringLiteral("<h3>The page cannot be displayed</h3><p>%1</p><p>%2</p>")
                 .arg(m_url.toDisplayString().toHtmlEscaped(), reason.toHtmlEscaped());
    m_view->setHtml(m_html);
    Q_EMIT loadFinished(false);
}

QByteArray TextWebPane::image(const QUrl& url) {
    const auto cached = m_images.constFind(url);
    if (cached != m_images.constEnd())
        return cached.value();
    if (!isWebScheme(url) || m_pendingImages.contains(url) ||
        m_images.size() + m_pendingImages.size() >= maxImages)
        return {};
    const quint64 generation = m_generation;
    QNetworkReply* reply = get(url, maxImageBytes);
    m_pendingImages.insert(url, reply);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, url, generation] { imageArrived(reply, url, generation); });
    return {};
}

void TextWebPane::imageArrived(QNetworkReply* reply, const QUrl& url, quint64 generation) {
    reply->deleteLater();
    if (generation != m_generation)
        return;
    m_pendingImages.remove(url);
    // A picture that failed stays empty; it is not asked for again on this page.
    QByteArray bytes;
    if (reply->error() == QNetworkReply::NoError) {
        bytes = reply->read(maxImageBytes + 1);
        if (bytes.size() > maxImageBytes)
            bytes.clear();
    }
    m_images.insert(url, bytes);
    if (!m_rerenderQueued) {
        m_rerenderQueued = true;
        QTimer::singleShot(0, this, &TextWebPane::rerender);
    }
}

void TextWebPane::rerender() {
    m_rerenderQueued = false;
    QScrollBar* bar = m_view->verticalScrollBar();
    const int position = bar->value();
    m_view->setHtml(m_html);
    bar->setValue(position);
}

} // namespace vantor
