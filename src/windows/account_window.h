#pragma once

#include "support/waiting_action.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vantor {

class Language;
class MessageBoxes;
class ServiceRequests;
class UrlOpener;

// What the account windows share with the program. Every object outlives the windows.
struct AccountWindowContext {
    const Language& language;
    const QString& title; // the application title: caption of every message box
    MessageBoxes& messages;
    const ServiceRequests& service; // the posts go to the account host or the stored addresses
    UrlOpener& opener;
    QString cardPurchasePage; // the page the hidden card-purchase button opens
};

// A message in the two languages that exist in the code.
struct AccountText {
    const char* english;
    const char* simplified;
};

// One row of a reply table: the whole reply that selects it, compared exactly, and what it
// tells. The last row of a table has no reply and takes everything else, the empty reply of a
// failed post included.
struct AccountReply {
    const char* reply; // nullptr: any other text
    AccountText message;
    bool closes;
};

// The frame of the three account windows: a fixed dialog whose captions follow the language at
// every show, and a submit that runs the window's checks in order, posts its form and tells the
// row of its reply table. The post waits in a nested event loop: a second submit meanwhile is
// ignored, and a window closed meanwhile says nothing afterwards.
class AccountWindow : public QDialog {
    Q_OBJECT

public:
    // Where the edits of every account window start; the labels end there.
    static constexpr int editColumn = 130;

    AccountWindow(const AccountWindowContext& context, const char* objectName, QSize clientSize,
                  QWidget* parent);

    QPushButton* sButton1() const { return m_sButton1; }
    QPushButton* sButton2() const { return m_sButton2; }

    // Submit: checks, post, reply.
    void sButton1Click();
    // Cancel.
    void sButton2Click();

    // Whether a submission is waiting for the service.
    bool isSubmitting() const { return m_submitting.isRunning(); }

    void done(int result) override;

protected:
    struct FailedCheck {
        AccountText message;
        QLineEdit* focus;
    };

    // The window's checks in order; the first that fails, or nothing.
    virtual std::optional<FailedCheck> firstFailedCheck() const = 0;
    // Posts the window's form; the reply body, empty on any failure.
    virtual QString post() const = 0;
    virtual const QList<AccountReply>& replies() const = 0;
    // Sets the captions of the current language.
    virtual void FormShow() = 0;

    // The checks every window starts with: the trimmed name is not empty and is made of ASCII
    // letters and digits only.
    std::optional<FailedCheck> accountNameCheck(QLineEdit* userId) const;

    // A label, an edit (masked with '*' when asked) and their placing in client pixels.
    QLabel* addLabel(const char* objectName, int x, int y);
    QLineEdit* addEdit(const char* objectName, int x, int y, int width, bool password = false);
    QPushButton* addButton(const char* objectName, int x, int y);

    QString text(AccountText message) const;
    QString text(const char* english, const char* simplified) const {
        return text(AccountText{english, simplified});
    }
    void warn(AccountText message);

    const AccountWindowContext m_context;

    void showEvent(QShowEvent* event) override;

private:
    void submit();

    QPushButton* m_sButton1;
    QPushButton* m_sButton2;
    WaitingAction m_submitting;
};

// The trimmed text of an edit: blanks and control characters removed at both ends.
QString trimmedText(const QLineEdit* edit);

} // namespace vantor
