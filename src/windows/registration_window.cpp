#include "windows/registration_window.h"

#include "service/service_requests.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vantor {

namespace {
constexpr int LabelX = 16;
constexpr int EditX = AccountWindow::editColumn;
constexpr int EditWidth = 200;
constexpr int Row = 30;
} // namespace

TForm2::TForm2(const AccountWindowContext& context, QWidget* parent)
    : AccountWindow(context, "Form2", {360, 320}, parent) {
    setWindowFlag(Qt::WindowStaysOnTopHint);
    const auto row = [](int n) { return 16 + n * Row; };
    sLabel1 = addLabel("sLabel1", LabelX, row(0));
    UserID = addEdit("UserID", EditX, row(0), EditWidth);
    sLabel2 = addLabel("sLabel2", LabelX, row(1));
    Upassword = addEdit("Upassword", EditX, row(1), EditWidth, true);
    sLabel3 = addLabel("sLabel3", LabelX, row(2));
    Upassword2 = addEdit("Upassword2", EditX, row(2), EditWidth, true);
    sLabel5 = addLabel("sLabel5", LabelX, row(3));
    User_Mobile = addEdit("User_Mobile", EditX, row(3), EditWidth);
    sLabel6 = addLabel("sLabel6", LabelX, row(4));
    Email_Address = addEdit("Email_Address", EditX, row(4), EditWidth);
    sLabel8 = addLabel("sLabel8", LabelX, row(5));
    User_QQ = addEdit("User_QQ", EditX, row(5), EditWidth);
    sLabel7 = addLabel("sLabel7", LabelX, row(6));
    User_Address = addEdit("User_Address", EditX, row(6), EditWidth);
    User_True = addEdit("User_True", width() + 40, row(0), EditWidth);
    User_True->setFocusPolicy(Qt::NoFocus);

    sLabel9 = addLabel("sLabel9", LabelX, row(7));
    sLabel9->resize(width() - 2 * LabelX, 20);
    QPalette red = sLabel9->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    sLabel9->setPalette(red);

    sButton1()->setGeometry(80, row(8) + 10, 90, 26);
    sButton2()->setGeometry(190, row(8) + 10, 90, 26);
    FormShow();
}

void TForm2::FormShow() {
    setWindowTitle(text("Register", "帐户注册"));
    sLabel1->setText(text("UserName:", "用户名:"));
    sLabel2->setText(text("Password:", "密码:"));
    sLabel3->setText(text("Confirm Password:", "确认密码:"));
    sLabel5->setText(text("Phone:", "电话:"));
    sLabel6->setText(text("E-Mail:", "邮箱:"));
    sLabel8->setText(text("QQ/MSN:", "QQ/MSN:"));
    sLabel7->setText(text("Address:", "地址:"));
    sLabel9->setText(
        text("The above 4 at least need to fill in 1", "这四项联系信息至少要填写一项"));
    sButton1()->setText(text("Submit", "注册"));
    sButton2()->setText(text("Cancel", "取消"));
}

std::optional<AccountWindow::FailedCheck> TForm2::firstFailedCheck() const {
    if (auto failed = accountNameCheck(UserID))
        return failed;
    if (trimmedText(Upassword).size() < 6)
        return FailedCheck{{"Need at least 6", "密码至少6位"}, Upassword};
    if (trimmedText(Upassword2).isEmpty())
        return FailedCheck{{"Confirm Password can not be empty", "确认密码不能为空"}, Upassword2};
    // As typed: entries that differ only by blanks at the ends do not match.
    if (Upassword->text() != Upassword2->text())
        return FailedCheck{{"The two input password do not match", "输入的二次密码不一致"},
                           Upassword};
    const QLineEdit* const contacts[] = {User_Mobile, Email_Address, User_QQ, User_Address};
    const bool anyContact =
        std::any_of(std::begin(contacts), std::end(contacts),
                    [](const QLineEdit* edit) { return !trimmedText(edit).isEmpty(); });
    if (!anyContact)
        return FailedCheck{{"The above 4 at least need to fill in 1", "联系信息至少要填写一项"},
                           User_Mobile};
    return std::nullopt;
}

QString TForm2::post() const {
    RegistrationForm form;
    form.userId = trimmedText(UserID);
    form.password = trimmedText(Upassword);
    form.password2 = trimmedText(Upassword2);
    form.trueName = trimmedText(User_True);
    form.mobile = trimmedText(User_Mobile);
    form.email = trimmedText(Email_Address);
    form.qq = trimmedText(User_QQ);
    form.address = trimmedText(User_Address);
    return m_context.service.registration(form);
}

const QList<AccountReply>& TForm2::replies() const {
    static const QList<AccountReply> table{
        {"1",
         {"Has stopped registration function, please contact customer service",
          "已经停止注册功能，请联系客服"},
         false},
        {"2",
         {"User name already exists, please re-enter a new name",
          "用户名已经存在，请重新输入用户名"},
         false},
        {"ok", {"Successfully registered", "注册成功"}, true},
        {nullptr, {"Registration failed, please try again", "注册失败，请再试"}, false},
    };
    return table;
}

} // namespace vantor
