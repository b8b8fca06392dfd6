#pragma once

#include "windows/web_pane.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

namespace vantor {

class PaneBrowser;

// The light pane: fetches the page with one GET and shows its HTML in a QTextBrowser. Only http
// and https are fetched; pictures are fetched the same way and shown when they arrive; scripts,
// style sheets and local files are never loaded. Links open in the pane itself.
class TextWebPane : public WebPane {
    Q_OBJECT

public:
    explicit TextWebPane(QWidget* parent = nullptr);
    ~TextWebPane() override;

    void navigate(const QUrl& url) override;
    QUrl url() const override { return m_url; }

    // The text the pane shows now, for tests and accessibility.
    QString plainText() const;

private:
    friend class PaneBrowser;

    void pageArrived(QNetworkReply* reply, quint64 generation);
    void showError(const QString& reason);
    QNetworkReply* get(const QUrl& url, qint64 sizeLimit);
    // Called by the browser for a picture; empty until it has arrived.
    QByteArray image(const QUrl& url);
    void imageArrived(QNetworkReply* reply, const QUrl& url, quint64 generation);
    void rerender();
    void abortAll();

    PaneBrowser* m_view;
    QNetworkAccessManager* m_network;
    QUrl m_url;
    QString m_html;
    quint64 m_generation = 0;
    QPointer<QNetworkReply> m_page;
    QHash<QUrl, QByteArray> m_images;
    QHash<QUrl, QPointer<QNetworkReply>> m_pendingImages;
    bool m_rerenderQueued = false;
};

} // namespace vantor
