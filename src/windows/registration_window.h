#pragma once

#include "windows/account_window.h"

namespace vantor {

// The registration window: a new account with a password entered twice and at least one way to
// reach its owner.
class TForm2 : public AccountWindow {
    Q_OBJECT

public:
    explicit TForm2(const AccountWindowContext& context, QWidget* parent = nullptr);

    QLineEdit* UserID;
    QLineEdit* Upassword;
    QLineEdit* Upassword2;
    QLineEdit* User_Mobile;
    QLineEdit* Email_Address;
    QLineEdit* User_QQ;
    QLineEdit* User_Address;
    // The owner's full name: placed outside the window and out of the tab order, so always
    // empty; the service still expects the field.
    QLineEdit* User_True;
    QLabel* sLabel1;
    QLabel* sLabel2;
    QLabel* sLabel3;
    QLabel* sLabel5;
    QLabel* sLabel6;
    QLabel* sLabel8;
    QLabel* sLabel7;
    QLabel* sLabel9; // red: one contact field is required

protected:
    std::optional<FailedCheck> firstFailedCheck() const override;
    QString post() const override;
    const QList<AccountReply>& replies() const override;
    void FormShow() override;
};

} // namespace vantor
