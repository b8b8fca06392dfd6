// The sign-in window's texts for the current language.
#include "app/app_state.h"
#include "app/language_switch.h"
#include "app/sign_in_window.h"
#include "app/widget_placement.h"
#include "support/client_version.h"
#include "support/language.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

namespace vantor {

void applyLanguage(Tfrmlogin& window, const Language& language, const AppState& state) {
    const LoginControls& c = window.controls();
    const auto text = [&language](const char* english, const char* simplified) {
        return language.pick(QString::fromUtf8(english), QString::fromUtf8(simplified));
    };
    c.sGroupBox1->setTitle(text("Login", "登录"));
    setAutoSizedText(c.sLabel1, text("UserName:", "用户名:"));
    setAutoSizedText(c.sLabel2, text("Password:", "密  码:"));
    setAutoSizedText(c.sLabel3, text("Language:", "语  言:"));
    c.chkpass->setText(text("save pass", "记住密码"));
    c.sButton1->setText(text("Register", "帐户注册"));
    c.sButton2->setText(text("Top Up", "帐户充值"));
    c.btn_login->setText(text("Login", "登  录"));
    c.btn_exit->setText(text("Cancel", "关  闭"));
    // In Traditional Chinese the status line greets with the converted title alone.
    c.Label3->setText(language.index() == Language::Traditional
                          ? language.chinese(AppState::initialTitle())
                          : text("Welcome to use ZO Videzav Ererir v", "欢迎使用Vantor v") +
                                clientVersion());
    window.setWindowTitle(state.title);
}

} // namespace vantor
