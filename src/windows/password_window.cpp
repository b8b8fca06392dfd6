#include "windows/password_window.h"

#include "service/service_requests.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vantor {

namespace {
constexpr int LabelX = 16;
constexpr int EditX = AccountWindow::editColumn;
constexpr int EditWidth = 200;
} // namespace

TForm4::TForm4(const AccountWindowContext& context, QWidget* parent)
    : AccountWindow(context, "Form4", {360, 200}, parent) {
    const auto row = [](int n) { return 16 + n * 30; };
    sLabel1 = addLabel("sLabel1", LabelX, row(0));
    UserID = addEdit("UserID", EditX, row(0), EditWidth);
    sLabel2 = addLabel("sLabel2", LabelX, row(1));
    Upassword = addEdit("Upassword", EditX, row(1), EditWidth, true);
    sLabel3 = addLabel("sLabel3", LabelX, row(2));
    Upassword1 = addEdit("Upassword1", EditX, row(2), EditWidth, true);
    sLabel4 = addLabel("sLabel4", LabelX, row(3));
    Upassword2 = addEdit("Upassword2", EditX, row(3), EditWidth, true);
    sButton1()->setGeometry(80, row(4) + 14, 90, 26);
    sButton2()->setGeometry(190, row(4) + 14, 90, 26);
    FormShow();
}

void TForm4::FormShow() {
    setWindowTitle(text("Update Password", "修改密码"));
    sLabel1->setText(text("UserID:", "用户名:"));
    sLabel2->setText(text("Password:", "旧密码:"));
    sLabel3->setText(text("New Password:", "新密码:"));
    sLabel4->setText(text("Confirm Password:", "确认密码:"));
    sButton1()->setText(text("Submit", "修改"));
    sButton2()->setText(text("Cancel", "取消"));
}

std::optional<AccountWindow::FailedCheck> TForm4::firstFailedCheck() const {
    if (auto failed = accountNameCheck(UserID))
        return failed;
    if (trimmedText(Upassword).isEmpty())
        return FailedCheck{{"Password cannot be empty", "旧密码不能为空"}, Upassword};
    if (trimmedText(Upassword1).size() < 6)
        return FailedCheck{{"Need at least 6", "新密码至少6位"}, Upassword1};
    if (trimmedText(Upassword2).isEmpty())
        return FailedCheck{{"Confirm Password can not be empty", "确认密码不能为空"}, Upassword2};
    // As typed: entries that differ only by blanks at the ends do not match.
    if (Upassword1->text() != Upassword2->text())
        return FailedCheck{{"The two input password do not match", "输入的二次密码不一致"},
                           Upassword1};
    return std::nullopt;
}

QString TForm4::post() const {
    PasswordChangeForm form;
    form.userId = trimmedText(UserID);
    form.password = trimmedText(Upassword);
    form.newPassword = trimmedText(Upassword1);
    form.newPassword2 = trimmedText(Upassword2);
    return m_context.service.passwordChange(form);
}

const QList<AccountReply>& TForm4::replies() const {
    static const QList<AccountReply> table{
        {"1",
         {"The user name or password is incorrect, please check and try again",
          "用户名或密码不对，请核对后再试"},
         false},
        {"ok", {"Successfully updated", "修改成功"}, true},
        {nullptr, {"update failed, please try again later", "修改失败，请稍后再试"}, false},
    };
    return table;
}

} // namespace vantor
