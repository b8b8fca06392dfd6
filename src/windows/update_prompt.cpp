#include "windows/update_prompt.h"

#include "support/language.h"
#include "windows/url_opener.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace vantor {

namespace {

constexpr QSize clientSize{360, 150};

} // namespace

TForm6::TForm6(const Language& language, UrlOpener& opener, const QString& downloadAddress,
               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_language(language), m_opener(opener), m_downloadAddress(downloadAddress),
      m_sLabel1(new QLabel(this)), m_sButton1(new QPushButton(this)),
      m_sButton2(new QPushButton(this)) {
    setObjectName(QStringLiteral("Form6"));
    setFixedSize(clientSize);

    m_sLabel1->setObjectName(QStringLiteral("sLabel1"));
    m_sLabel1->setGeometry(16, 16, clientSize.width() - 32, 64);
    m_sLabel1->setWordWrap(true);
    m_sLabel1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette red = m_sLabel1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_sLabel1->setPalette(red);

    m_sButton1->setObjectName(QStringLiteral("sButton1"));
    m_sButton1->setGeometry(70, 100, 100, 28);
    m_sButton2->setObjectName(QStringLiteral("sButton2"));
    m_sButton2->setGeometry(190, 100, 100, 28);

    connect(m_sButton1, &QPushButton::clicked, this, &TForm6::sButton1Click);
    connect(m_sButton2, &QPushButton::clicked, this, &TForm6::sButton2Click);
    FormShow();
    // Centred on the screen even when it has a parent to stay above.
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
}

void TForm6::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TForm6::FormShow() {
    const auto text = [this](const char* english, const char* simplified) {
        return m_language.pick(QString::fromUtf8(english), QString::fromUtf8(simplified));
    };
    setWindowTitle(text("Update", "软件更新"));
    m_sLabel1->setText(text("There have been updated version, the old version may not be "
                            "available, we strongly recommend that you download the latest "
                            "version",
                            "已经有新版，请立即下载更新，否则可能无法使用"));
    m_sButton1->setText(text("Download", "立即下载"));
    m_sButton2->setText(text("Cancel", "下次再说"));
}

void TForm6::sButton1Click() {
    // The opener refuses anything but a web address; the choice counts either way.
    m_opener.open(m_downloadAddress);
    m_downloadChoice = downloadChosen.toString();
    accept();
}

void TForm6::sButton2Click() {
    reject();
}

} // namespace vantor
