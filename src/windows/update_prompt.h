#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace vantor {

class Language;
class UrlOpener;

// The update prompt: tells that a newer client is offered and lets the user download it or carry
// on. Shown modally by the sign-in; its download choice is read back afterwards.
class TForm6 : public QDialog {
    Q_OBJECT

public:
    // The choice after "download now".
    static constexpr QStringView downloadChosen = u"2";

    // downloadAddress is the one announced by the network check.
    TForm6(const Language& language, UrlOpener& opener, const QString& downloadAddress,
           QWidget* parent = nullptr);

    // Empty until the user chooses to download, then downloadChosen.
    const QString& downloadChoice() const { return m_downloadChoice; }

    QLabel* sLabel1() const { return m_sLabel1; }
    QPushButton* sButton1() const { return m_sButton1; }
    QPushButton* sButton2() const { return m_sButton2; }

    // Download now: opens the address, records the choice and closes.
    void sButton1Click();
    // Not now: closes; the choice stays as it was.
    void sButton2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    const Language& m_language;
    UrlOpener& m_opener;
    QString m_downloadAddress;
    QString m_downloadChoice;
    QLabel* m_sLabel1;
    QPushButton* m_sButton1;
    QPushButton* m_sButton2;
};

} // namespace vantor
