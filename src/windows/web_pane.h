#pragma once

#include <QUrl>
#include <QWidget>

namespace vantor {

// An embedded browser pane showing one of the service's pages. The windows only navigate it;
// the implementation behind it can be a full web engine or the light text pane.
class WebPane : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Starts loading url; a page that cannot be loaded shows an error page instead.
    virtual void navigate(const QUrl& url) = 0;
    // The address of the page shown or being loaded.
    virtual QUrl url() const = 0;

Q_SIGNALS:
    // The page asked for last has been shown (ok) or replaced by the error page.
    void loadFinished(bool ok);
};

// The pane the windows embed.
WebPane* createWebPane(QWidget* parent);

} // namespace vantor
