// The sign-in window as designed: controls at their places with their design captions, the
// masked password, the language list, default and cancel buttons, and its running timer.
#include "app/sign_in_window.h"
#include "support/control_text.h"

#include <QCheckBox>
#include <QTimer>
#include <QtTest>
#include <QtWidgets>

using namespace vantor;

namespace {
// Creates a new sign-in window for every test run and compares it with the design: first the table
// of places and captions, then the states, keys and timer that a table cannot hold.
// controls_data() names each control in its row tag, and controls() finds the widget by that name.
// Most checks read the window without showing it; only the two key tests show it, because they
// need a window that takes key events. A width or height of autoSize is left out of the
// comparison, as the text decides it.
constexpr int autoSize = -1;
} // namespace

class LoginWindowLayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Tfrmlogin> window;

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row too, so text, focus or clicks from
    // one row never reach the next.
    void init() { window = std::make_unique<Tfrmlogin>(QStringLiteral("Vantor v6.0")); }
    void cleanup() { window.reset(); }

    void controls_data() {
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QVariant>("caption"); // none for controls without a text
        // Leaving the caption out and passing "" mean different things. Without it the QVariant is
        // invalid and no text is compared, as for wb1; with "" the control must have an empty
        // text, as for edt_user.
        const auto row = [](const char* name, const char* parent, QRect place,
                            const char* caption = nullptr) {
            QTest::newRow(name) << QString::fromUtf8(parent) << place
                                << (caption ? QVariant(QString::fromUtf8(caption)) : QVariant());
        };
        row("wb1", "frmlogin", {-2, -1, 352, 80});
        row("sGroupBox1", "frmlogin", {11, 96, 326, 111}, "登陆");
        row("sLabel1", "sGroupBox1", {16, 23, autoSize, autoSize}, "用户名:");
        // Places count from the parent, not from the window: 77, 18 inside sGroupBox1 at 11, 96 is
        // 88, 114 in the window.
        row("edt_user", "sGroupBox1", {77, 18, 148, 20}, "");
        row("sLabel2", "sGroupBox1", {16, 53, autoSize, autoSize}, "密  码:");
        row("edt_pass", "sGroupBox1", {77, 49, 148, 20}, "");
        row("sLabel3", "sGroupBox1", {16, 84, autoSize, autoSize}, "语  言:");
        row("lang", "sGroupBox1", {77, 80, 72, 20}, "简体中文");
        row("chkpass", "sGroupBox1", {152, 80, 87, 20}, "记住密码");
        row("sButton1", "sGroupBox1", {239, 18, 70, 20}, "帐户注册");
        row("sButton2", "sGroupBox1", {239, 49, 70, 20}, "帐户充值");
        row("btn_login", "frmlogin", {47, 238, 110, 35}, "登  陆");
        row("btn_exit", "frmlogin", {208, 238, 110, 35}, "关  闭");
        row("Panel1", "frmlogin", {-1, 302, 355, 22});
        // Only the height is free here; the width of 347 is still compared.
        row("Label3", "Panel1", {2, 4, 347, autoSize}, "");
    }

    void controls() {
        QFETCH(QString, parentName);
        QFETCH(QRect, place);
        QFETCH(QVariant, caption);
        // The row tag doubles as the object name, so renaming a control in the window breaks its
        // row at the next check.
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(control);
        QCOMPARE(control->parentWidget()->objectName(), parentName);
        // isVisibleTo() tells whether the control would appear once the window is shown, so the
        // window can stay hidden here.
        QVERIFY(control->isVisibleTo(window.get()));
        QCOMPARE(control->pos(), place.topLeft());
        if (place.width() != autoSize)
            QCOMPARE(control->width(), place.width());
        if (place.height() != autoSize)
            QCOMPARE(control->height(), place.height());
        if (caption.isValid())
            QCOMPARE(controlText(window.get(), control->objectName()), caption.toString());
    }

    void fixedAlwaysOnTopWindow() {
        QCOMPARE(window->size(), QSize(349, 323));
        // Equal minimum and maximum sizes are what keeps the user from resizing the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QCOMPARE(window->windowTitle(), QStringLiteral("Vantor v6.0"));
    }

    void designStates() {
        const LoginControls& c = window->controls();
        QCOMPARE(c.lang->count(), 3);
        QCOMPARE(c.lang->itemText(0), QStringLiteral("简体中文"));
        QCOMPARE(c.lang->itemText(1), QStringLiteral("English"));
        QCOMPARE(c.lang->itemText(2), QStringLiteral("繁体中文"));
        QCOMPARE(c.lang->currentIndex(), 0);
        QVERIFY(!c.lang->isEditable());
        QVERIFY(!c.chkpass->isChecked());
        QVERIFY(!c.chkstatus->isChecked());
        // chkstatus exists with a caption and a state but is hidden, which is why it has no row in
        // controls_data().
        QVERIFY(!c.chkstatus->isVisibleTo(window.get()));
        QCOMPARE(c.chkstatus->text(), QStringLiteral("断线重拨"));
        for (QPushButton* big : {c.btn_login, c.btn_exit}) {
            QVERIFY(big->font().bold());
            QCOMPARE(big->font().pixelSize(), 13);
        }
        QCOMPARE(c.Label3->palette().color(QPalette::WindowText), QColor(Qt::red));
        QVERIFY(c.Label3->text().isEmpty());
    }

    void passwordIsMaskedWithStars() {
        QLineEdit* pass = window->controls().edt_pass;
        QCOMPARE(pass->echoMode(), QLineEdit::Password);
        // The mask character comes from the style and not from the echo mode, so it is asked for
        // with this edit as the widget.
        QCOMPARE(pass->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, pass),
                 int('*'));
        pass->setText(QStringLiteral("secret"));
        // One star per character: the six letters of "secret" give six stars.
        QCOMPARE(pass->displayText(), QStringLiteral("******"));
    }

    void enterInAnEditClicksLogin_data() {
        QTest::addColumn<QString>("edit");
        QTest::newRow("edt_user") << QStringLiteral("edt_user");
        QTest::newRow("edt_pass") << QStringLiteral("edt_pass");
    }

    void enterInAnEditClicksLogin() {
        QFETCH(QString, edit);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* field = window->findChild<QLineEdit*>(edit);
        field->setFocus();
        // Both buttons are watched, so the test also fails if the key reaches the wrong one or
        // clicks twice.
        QSignalSpy login(window->controls().btn_login, &QPushButton::clicked);
        QSignalSpy exit(window->controls().btn_exit, &QPushButton::clicked);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(login.size(), 1);
        QCOMPARE(exit.size(), 0);
        // The click by itself does not close the window.
        QVERIFY(window->isVisible());
    }

    void escClicksTheCancelButton() {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QSignalSpy exit(window->controls().btn_exit, &QPushButton::clicked);
        QSignalSpy login(window->controls().btn_login, &QPushButton::clicked);
        // The key is sent to an edit and not to the window, so it has to pass through the edit
        // before it can click btn_exit.
        QTest::keyClick(window->controls().edt_user, Qt::Key_Escape);
        QCOMPARE(exit.size(), 1);
        QCOMPARE(login.size(), 0);
    }

    void bulletinTimerRunsFromCreation() {
        QTimer* timer = window->timers().Timer1;
        QCOMPARE(timer->objectName(), QStringLiteral("Timer1"));
        QCOMPARE(timer->interval(), 1000);
        // The window has not been shown in this test, so the timer must have been started during
        // construction.
        QVERIFY(timer->isActive());
    }
};

QTEST_MAIN(LoginWindowLayoutTest)
#include "tst_login_window_layout.moc"
