#pragma once

#include <QDialog>
#include <QSize>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vantor {

class WebPane;

struct LoginControls {
    WebPane* wb1 = nullptr;
    QGroupBox* sGroupBox1 = nullptr;
    QLabel* sLabel1 = nullptr;
    QLineEdit* edt_user = nullptr;
    QLabel* sLabel2 = nullptr;
    QLineEdit* edt_pass = nullptr;
    QLabel* sLabel3 = nullptr;
    QComboBox* lang = nullptr; // item index = language item stored as "savelang"
    QCheckBox* chkpass = nullptr;
    QPushButton* sButton1 = nullptr;
    QPushButton* sButton2 = nullptr;
    QPushButton* btn_login = nullptr; // default button: Enter in the window clicks it
    QPushButton* btn_exit = nullptr;  // cancel button: Esc clicks it
    QFrame* Panel1 = nullptr;
    QLabel* Label3 = nullptr;       // status line, red
    QCheckBox* chkstatus = nullptr; // never shown; only its (off) state is stored
};

struct LoginTimers {
    QTimer* Timer1 = nullptr; // places the bulletin; running from creation
};

// The sign-in window: owns its controls and lays them out as designed. The sign-in flow is
// given the parts through controls() and timers().
class Tfrmlogin : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize clientSize{349, 323};

    // caption is the application title at the time the window is created.
    explicit Tfrmlogin(const QString& caption, QWidget* parent = nullptr);

    const LoginControls& controls() const { return m_controls; }
    const LoginTimers& timers() const { return m_timers; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    LoginControls m_controls;
    LoginTimers m_timers;
};

} // namespace vantor
