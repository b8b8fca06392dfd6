// The real message boxes behind the seam: what the user sees and how the button pressed becomes
// the answer, including a Yes/No box closed without choosing.
#include "windows/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

using namespace vantor;

using Icon = MessageBoxes::Icon;
using Buttons = MessageBoxes::Buttons;
using Answer = MessageBoxes::Answer;

namespace {

struct Seen {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QList<QMessageBox::StandardButton> buttons;
    QWidget* parent = nullptr;
};

// Once the box is up, records it and presses the given button (or Esc for NoButton).
void pressWhenShown(QMessageBox::StandardButton press, Seen& seen) {
    QTimer::singleShot(0, [press, &seen] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.format = box->textFormat();
        seen.parent = box->parentWidget();
        for (QAbstractButton* button : box->buttons())
            seen.buttons << box->standardButton(button);
        if (press == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(press)->click();
    });
}

} // namespace

class MessageBoxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_data() {
        QTest::addColumn<Icon>("icon");
        QTest::addColumn<Buttons>("buttons");
        QTest::addColumn<QMessageBox::StandardButton>("press");
        QTest::addColumn<QMessageBox::Icon>("shownIcon");
        QTest::addColumn<Answer>("answer");
        QTest::newRow("information, OK") << Icon::Information << Buttons::Ok << QMessageBox::Ok
                                         << QMessageBox::Information << Answer::Ok;
        QTest::newRow("no icon, OK")
            << Icon::None << Buttons::Ok << QMessageBox::Ok << QMessageBox::NoIcon << Answer::Ok;
        QTest::newRow("warning, Esc") << Icon::Warning << Buttons::Ok << QMessageBox::NoButton
                                      << QMessageBox::Warning << Answer::Ok;
        QTest::newRow("error, OK")
            << Icon::Error << Buttons::Ok << QMessageBox::Ok << QMessageBox::Critical << Answer::Ok;
        QTest::newRow("question, Yes") << Icon::Question << Buttons::YesNo << QMessageBox::Yes
                                       << QMessageBox::Question << Answer::Yes;
        QTest::newRow("question, No") << Icon::Question << Buttons::YesNo << QMessageBox::No
                                      << QMessageBox::Question << Answer::No;
        QTest::newRow("question, Esc is No")
            << Icon::Question << Buttons::YesNo << QMessageBox::NoButton << QMessageBox::Question
            << Answer::No;
    }

    void answers() {
        QFETCH(Icon, icon);
        QFETCH(Buttons, buttons);
        QFETCH(QMessageBox::StandardButton, press);
        QFETCH(QMessageBox::Icon, shownIcon);
        QFETCH(Answer, answer);
        QWidget owner;
        owner.show();
        Seen seen;
        pressWhenShown(press, seen);
        QtMessageBoxes boxes;
        const QString text = QStringLiteral("<b>not markup</b> 网络已连接");
        QCOMPARE(boxes.show(&owner, icon, buttons, QStringLiteral("Vantor v6.0"), text), answer);
        QCOMPARE(seen.caption, QStringLiteral("Vantor v6.0"));
        QCOMPARE(seen.text, text);
        QCOMPARE(seen.format, Qt::PlainText); // service texts are never taken as markup
        QCOMPARE(seen.icon, shownIcon);
        QCOMPARE(seen.parent, &owner);
        const QList<QMessageBox::StandardButton> expected =
            buttons == Buttons::YesNo
                ? QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No}
                : QList<QMessageBox::StandardButton>{QMessageBox::Ok};
        std::sort(seen.buttons.begin(), seen.buttons.end());
        QCOMPARE(seen.buttons, expected);
    }
};

QTEST_MAIN(MessageBoxTest)
#include "tst_message_box.moc"
