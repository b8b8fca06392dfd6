#pragma once

#include "windows/account_window.h"

namespace vantor {

// The password window: changes an account's password, the new one entered twice.
class TForm4 : public AccountWindow {
    Q_OBJECT

public:
    explicit TForm4(const AccountWindowContext& context, QWidget* parent = nullptr);

    QLineEdit* UserID;
    QLineEdit* Upassword;  // current
    QLineEdit* Upassword1; // new
    QLineEdit* Upassword2; // new, again
    QLabel* sLabel1;
    QLabel* sLabel2;
    QLabel* sLabel3;
    QLabel* sLabel4;

protected:
    std::optional<FailedCheck> firstFailedCheck() const override;
    QString post() const override;
    const QList<AccountReply>& replies() const override;
    void FormShow() override;
};

} // namespace vantor
