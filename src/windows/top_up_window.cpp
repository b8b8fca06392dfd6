#include "windows/top_up_window.h"

#include "service/service_requests.h"
#include "windows/url_opener.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vantor {

namespace {
constexpr int LabelX = 16;
constexpr int EditX = AccountWindow::editColumn;
constexpr int EditWidth = 200;
constexpr int CardNumberLength = 18;
constexpr int CardPasswordLength = 12;
} // namespace

TForm3::TForm3(const AccountWindowContext& context, QWidget* parent)
    : AccountWindow(context, "Form3", {360, 200}, parent) {
    const auto row = [](int n) { return 16 + n * 30; };
    sLabel1 = addLabel("sLabel1", LabelX, row(0));
    UserID = addEdit("UserID", EditX, row(0), EditWidth);
    sLabel2 = addLabel("sLabel2", LabelX, row(1));
    Upassword = addEdit("Upassword", EditX, row(1), EditWidth, true);
    sLabel3 = addLabel("sLabel3", LabelX, row(2));
    mycardid = addEdit("mycardid", EditX, row(2), EditWidth);
    sLabel4 = addLabel("sLabel4", LabelX, row(3));
    mycardpass = addEdit("mycardpass", EditX, row(3), EditWidth);

    sButton1()->setGeometry(40, row(4) + 14, 90, 26);
    sButton2()->setGeometry(140, row(4) + 14, 90, 26);
    sButton3 = addButton("sButton3", 240, row(4) + 14);
    QFont italic = sButton3->font();
    italic.setItalic(true);
    sButton3->setFont(italic);
    sButton3->setVisible(false);
    connect(sButton3, &QPushButton::clicked, this, &TForm3::sButton3Click);
    FormShow();
}

void TForm3::FormShow() {
    setWindowTitle(text("Top Up by Pre-paid cards", "帐户充值"));
    sLabel1->setText(text("UserID:", "用户名:"));
    sLabel2->setText(text("Password:", "密码:"));
    sLabel3->setText(text("Card ID:", "充值卡号:"));
    sLabel4->setText(text("Card Password:", "充值密码:"));
    sButton1()->setText(text("Submit", "充值"));
    sButton2()->setText(text("Cancel", "取消"));
    sButton3->setText(text("Buy Card", "在线充值续费"));
}

void TForm3::sButton3Click() {
    m_context.opener.open(m_context.cardPurchasePage);
}

std::optional<AccountWindow::FailedCheck> TForm3::firstFailedCheck() const {
    if (auto failed = accountNameCheck(UserID))
        return failed;
    if (trimmedText(Upassword).isEmpty())
        return FailedCheck{{"Password can not be empty", "密码不能为空"}, Upassword};
    const QString cardId = trimmedText(mycardid);
    if (cardId.isEmpty())
        return FailedCheck{{"Card number can not be empty", "充值卡号不能为空"}, mycardid};
    if (cardId.size() < CardNumberLength)
        return FailedCheck{{"Card number format is wrong", "充值卡号格式不对"}, mycardid};
    const QString cardPassword = trimmedText(mycardpass);
    if (cardPassword.isEmpty())
        return FailedCheck{{"Card password can not be empty", "充值卡密码不能为空"}, mycardpass};
    if (cardPassword.size() < CardPasswordLength)
        return FailedCheck{{"Card password format is wrong", "充值卡密码格式不对"}, mycardpass};
    return std::nullopt;
}

QString TForm3::post() const {
    TopUpForm form;
    form.userId = trimmedText(UserID);
    form.password = trimmedText(Upassword);
    form.cardId = trimmedText(mycardid);
    form.cardPassword = trimmedText(mycardpass);
    return m_context.service.topUp(form);
}

const QList<AccountReply>& TForm3::replies() const {
    static const QList<AccountReply> table{
        {"1",
         {"The user name or password is incorrect, please check and try again",
          "用户名或密码不对，请核对后再试"},
         false},
        {"2",
         {"The card number or password is incorrect, please check and try again",
          "充值卡号或密码不对，请核对后再试"},
         false},
        {"3",
         {"This card has expired, please check and try again", "此充值卡已过期，请核对后再试"},
         false},
        {"ok", {"Successfully recharged", "充值成功"}, true},
        {nullptr, {"Recharge failed, please try again later", "充值失败，请稍后再试"}, false},
    };
    return table;
}

} // namespace vantor
