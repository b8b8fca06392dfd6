#include "windows/account_window.h"

#include "support/language.h"
#include "support/strings.h"
#include "windows/message_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace vantor {

Q_LOGGING_CATEGORY(lcAccountWindows, "vantor.windows.account")

namespace {

bool isAsciiLetterOrDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

} // namespace

QString trimmedText(const QLineEdit* edit) {
    return trimControls(edit->text());
}

AccountWindow::AccountWindow(const AccountWindowContext& context, const char* objectName,
                             QSize clientSize, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_context(context), m_sButton1(new QPushButton(this)), m_sButton2(new QPushButton(this)) {
    setObjectName(QLatin1String(objectName));
    setFixedSize(clientSize);
    m_sButton1->setObjectName(QStringLiteral("sButton1"));
    m_sButton2->setObjectName(QStringLiteral("sButton2"));
    // Enter in an edit must not submit behind the user's back, nor cancel.
    m_sButton1->setAutoDefault(false);
    m_sButton2->setAutoDefault(false);
    connect(m_sButton1, &QPushButton::clicked, this, &AccountWindow::sButton1Click);
    connect(m_sButton2, &QPushButton::clicked, this, &AccountWindow::sButton2Click);
    // Centred on the screen, whoever opens it.
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
}

void AccountWindow::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void AccountWindow::done(int result) {
    m_submitting.windowGone();
    QDialog::done(result);
}

QString AccountWindow::text(AccountText message) const {
    return m_context.language.pick(QString::fromUtf8(message.english),
                                   QString::fromUtf8(message.simplified));
}

void AccountWindow::warn(AccountText message) {
    m_context.messages.show(this, MessageBoxes::Icon::Warning, MessageBoxes::Buttons::Ok,
                            m_context.title, text(message));
}

std::optional<AccountWindow::FailedCheck> AccountWindow::accountNameCheck(QLineEdit* userId) const {
    const QString name = trimmedText(userId);
    if (name.isEmpty())
        return FailedCheck{{"The user name cannot be empty", "用户名不能为空"}, userId};
    if (!std::all_of(name.cbegin(), name.cend(), isAsciiLetterOrDigit))
        return FailedCheck{{"User name can only be letters and numbers or a combination of the two",
                            "用户名只能为字母和数字或两者的组合"},
                           userId};
    return std::nullopt;
}

QLabel* AccountWindow::addLabel(const char* objectName, int x, int y) {
    auto* label = new QLabel(this);
    label->setObjectName(QLatin1String(objectName));
    // A label reaches up to the edit column, so the longest caption ("Confirm Password:") has
    // its room in the window font.
    label->setGeometry(x, y, editColumn - x, 20);
    return label;
}

QLineEdit* AccountWindow::addEdit(const char* objectName, int x, int y, int width, bool password) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(objectName));
    edit->setGeometry(x, y, width, 21);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    // The caption on the edit's row names it for a screen reader, in whatever language it shows.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->y() == y && !label->buddy()) {
            label->setBuddy(edit);
            break;
        }
    }
    return edit;
}

QPushButton* AccountWindow::addButton(const char* objectName, int x, int y) {
    auto* button = new QPushButton(this);
    button->setObjectName(QLatin1String(objectName));
    button->setGeometry(x, y, 90, 26);
    button->setAutoDefault(false);
    return button;
}

void AccountWindow::sButton1Click() {
    if (!m_submitting.run([this] { submit(); }))
        qCDebug(lcAccountWindows) << objectName() << "submit ignored: one is waiting";
}

void AccountWindow::sButton2Click() {
    reject();
}

void AccountWindow::submit() {
    if (const std::optional<FailedCheck> failed = firstFailedCheck()) {
        warn(failed->message);
        failed->focus->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QString reply = post();
    if (m_submitting.abandoned())
        return; // closed while the post waited: nobody is left to tell
    const QList<AccountReply>& table = replies();
    const auto row = std::find_if(table.cbegin(), table.cend(), [&reply](const AccountReply& r) {
        return !r.reply || reply == QString::fromUtf8(r.reply);
    });
    if (row == table.cend())
        return;
    qCInfo(lcAccountWindows) << objectName() << "reply row:" << (row->reply ? row->reply : "other");
    warn(row->message);
    if (row->closes && !m_submitting.abandoned())
        accept();
}

} // namespace vantor
