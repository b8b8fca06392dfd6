#pragma once

#include "windows/account_window.h"

namespace vantor {

// The top-up window: adds a prepaid card's time to an account.
class TForm3 : public AccountWindow {
    Q_OBJECT

public:
    explicit TForm3(const AccountWindowContext& context, QWidget* parent = nullptr);

    QLineEdit* UserID;
    QLineEdit* Upassword;
    QLineEdit* mycardid;
    QLineEdit* mycardpass;
    QLabel* sLabel1;
    QLabel* sLabel2;
    QLabel* sLabel3;
    QLabel* sLabel4;
    // Never shown; its action opens the card-purchase page.
    QPushButton* sButton3;

    // Opens the card-purchase page in the default browser (web addresses only).
    void sButton3Click();

protected:
    std::optional<FailedCheck> firstFailedCheck() const override;
    QString post() const override;
    const QList<AccountReply>& replies() const override;
    void FormShow() override;
};

} // namespace vantor
