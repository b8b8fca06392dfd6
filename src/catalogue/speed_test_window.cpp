/*
 * Lays out the test window and connects it to the series it owns: listed lines go into the list
 * box, the button starts the retry callback, and closing the window tells the series to stop.
 */
#include "catalogue/speed_test_window.h"

#include "support/language.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QPushButton>

namespace vantor {

namespace {
// Fits the fixed child positions: 8 + 314 + 8 = 330 wide and 182 + 25 + 8 = 215 high.
constexpr QSize clientSize{330, 215};
} // namespace

TForm1::TForm1(const Language& language, IcmpEcho& echo, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_language(language), m_test(echo), m_ListBox1(new QListWidget(this)),
      m_Button1(new QPushButton(this)) {
    setObjectName(QStringLiteral("Form1"));
    setFixedSize(clientSize);
    m_ListBox1->setObjectName(QStringLiteral("ListBox1"));
    m_ListBox1->setGeometry(8, 8, 314, 166);
    m_ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Button1->setObjectName(QStringLiteral("Button1"));
    m_Button1->setGeometry(125, 182, 80, 25);
    FormShow();

    connect(&m_test, &SingleSpeedTest::lineListed, m_ListBox1,
            [this](const QString& line) { m_ListBox1->addItem(line); });
    connect(m_Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

void TForm1::FormShow() {
    setWindowTitle(m_language.pick(QStringLiteral("Test Speed"), QStringLiteral("速度测试")));
    m_Button1->setText(m_language.pick(QStringLiteral("Retry Test"), QStringLiteral("重新测试")));
}

void TForm1::showEvent(QShowEvent* event) {
    FormShow();
    QWidget::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Only notifies the series; its run() is still on the stack and returns later.
    m_test.windowClosed();
    QWidget::closeEvent(event);
}

void TForm1::Button1Click() {
    // Checked before the list is emptied, so a click during a test keeps the lines shown so far.
    if (m_test.isRunning())
        return;
    m_ListBox1->clear();
    // Empty once the command that set it is destroyed; the button then only clears the list.
    if (m_retry)
        m_retry();
}

} // namespace vantor
