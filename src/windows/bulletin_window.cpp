#include "windows/bulletin_window.h"

#include "windows/web_pane.h"

#include <QShowEvent>
#include <QUrl>

namespace vantor {

TForm5::TForm5(const QString& bulletinPage, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_bulletinPage(bulletinPage), m_WebBrowser1(createWebPane(this)) {
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("公告栏"));
    setFixedSize(clientSize);
    m_WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    m_WebBrowser1->setGeometry(0, 0, clientSize.width(), clientSize.height());
}

void TForm5::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        FormShow();
    QWidget::showEvent(event);
}

void TForm5::FormShow() {
    m_WebBrowser1->navigate(QUrl(m_bulletinPage));
}

} // namespace vantor
