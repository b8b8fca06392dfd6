/*
 * Builds the sign-in dialog and hands its parts to other code, which gives them behaviour. The
 * constructor creates the controls at fixed pixel places, has buildSignInGroup() fill the account
 * group, and keeps the pointers in m_controls and m_timers for the accessors. No signal is
 * connected here; the only input handled is a key press, where Esc is turned into a click on the
 * close button.
 */
#include "app/sign_in_window.h"

#include "app/widget_placement.h"
#include "windows/web_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace vantor {

namespace {

// Creation order is also the Tab order: user, password, language, then the check box and the two
// buttons.
void buildSignInGroup(LoginControls& c) {
    QGroupBox* g = c.sGroupBox1;
    c.sLabel1 = autoSizeLabel(g, "sLabel1", 16, 23, QStringLiteral("用户名:"));
    c.edt_user = placed(new QLineEdit(g), "edt_user", 77, 18, 148, 20);
    c.sLabel2 = autoSizeLabel(g, "sLabel2", 16, 53, QStringLiteral("密  码:"));
    c.edt_pass = placed(new QLineEdit(g), "edt_pass", 77, 49, 148, 20);
    c.edt_pass->setEchoMode(QLineEdit::Password);
    c.edt_pass->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // '*'
    c.sLabel3 = autoSizeLabel(g, "sLabel3", 16, 84, QStringLiteral("语  言:"));
    c.lang = placed(new QComboBox(g), "lang", 77, 80, 72, 20);
    c.lang->setEditable(false);
    // The item index is what gets stored, so reordering these would change the meaning of saved
    // values: 1 is English.
    c.lang->addItems(
        {QStringLiteral("简体中文"), QStringLiteral("English"), QStringLiteral("繁体中文")});
    c.lang->setCurrentIndex(0);
    // Fills the gap in its row exactly: lang ends at 77 + 72 = 149, and this box ends at 152 + 87
    // = 239, where the buttons' column starts.
    c.chkpass = placed(new QCheckBox(QStringLiteral("记住密码"), g), "chkpass", 152, 80, 87, 20);
    c.sButton1 =
        placed(new QPushButton(QStringLiteral("帐户注册"), g), "sButton1", 239, 18, 70, 20);
    c.sButton2 =
        placed(new QPushButton(QStringLiteral("帐户充值"), g), "sButton2", 239, 49, 70, 20);
    // Each label names the control beside it, so a screen reader speaks the caption (in the
    // current language) rather than the group's title.
    c.sLabel1->setBuddy(c.edt_user);
    c.sLabel2->setBuddy(c.edt_pass);
    c.sLabel3->setBuddy(c.lang);
}

} // namespace

Tfrmlogin::Tfrmlogin(const QString& caption, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmlogin"));
    setWindowTitle(caption);
    // Must come before the labels are made: they inherit this font and are measured once, so a
    // later change would leave them at the wrong size.
    setFont(designFont());
    setFixedSize(clientSize);

    LoginControls& c = m_controls;
    // Reaches past the left, top and right edges of the 349-pixel client area (x from -2 to 350),
    // so its outermost pixels are clipped.
    c.wb1 = placed(createWebPane(this), "wb1", -2, -1, 352, 80);
    c.sGroupBox1 =
        placed(new QGroupBox(QStringLiteral("登陆"), this), "sGroupBox1", 11, 96, 326, 111);
    buildSignInGroup(c);

    c.btn_login =
        placed(new QPushButton(QStringLiteral("登  陆"), this), "btn_login", 47, 238, 110, 35);
    c.btn_login->setFont(boldFont(13));
    c.btn_login->setDefault(true);
    c.btn_exit =
        placed(new QPushButton(QStringLiteral("关  闭"), this), "btn_exit", 208, 238, 110, 35);
    c.btn_exit->setFont(boldFont(13));

    c.Panel1 = placed(new QFrame(this), "Panel1", -1, 302, 355, 22);
    c.Panel1->setFrameShape(QFrame::StyledPanel);
    c.Panel1->setFrameShadow(QFrame::Sunken);
    c.Label3 = fixedWidthLabel(c.Panel1, "Label3", 2, 4, 347);
    QPalette red = c.Label3->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    c.Label3->setPalette(red);

    c.chkstatus = new QCheckBox(QStringLiteral("断线重拨"), this);
    c.chkstatus->setObjectName(QStringLiteral("chkstatus"));
    c.chkstatus->setChecked(false);
    // An explicit hide() is needed, as a child left alone would appear together with the dialog.
    c.chkstatus->hide();

    m_timers.Timer1 = new QTimer(this);
    m_timers.Timer1->setObjectName(QStringLiteral("Timer1"));
    m_timers.Timer1->setInterval(1000);
    // The first tick needs a running event loop, so a slot connected right after construction
    // misses none. The timer repeats until stopped.
    m_timers.Timer1->start();

    c.edt_user->setFocus();
    // Centres on the area free of task bars. With 1920x1040 free at (0, 0) the centres are (959,
    // 519) and (174, 161), so the window moves to (785, 358).
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
}

void Tfrmlogin::keyPressEvent(QKeyEvent* event) {
    // Esc is the cancel button's click, so it runs whatever the close button runs.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // A disabled button ignores click(), so Esc then does nothing. Returning here skips
        // QDialog's own Esc handling, which would reject the dialog directly.
        m_controls.btn_exit->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace vantor
