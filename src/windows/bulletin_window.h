#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

namespace vantor {

class WebPane;

// The bulletin: the service's notice page beside the sign-in window. Its caption is the same in
// every language. The page is loaded each time the window is shown.
class TForm5 : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize clientSize{211, 323};

    explicit TForm5(const QString& bulletinPage, QWidget* parent = nullptr);

    WebPane* WebBrowser1() const { return m_WebBrowser1; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    QString m_bulletinPage;
    WebPane* m_WebBrowser1;
};

} // namespace vantor
