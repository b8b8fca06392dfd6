#pragma once

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeView;

namespace vantor {

// The main-window controls and timers the connection drives. The window owns them.
struct ConnectionViews {
    // The connect controls, locked while a connect runs.
    QComboBox* IPAddrTxt = nullptr; // its text is the current line
    QComboBox* AreaTxt2 = nullptr;  // its text is the current area
    QComboBox* routetype = nullptr;
    QCheckBox* sCheckBox1 = nullptr; // enhanced encryption
    QPushButton* btn_conn = nullptr;
    QRadioButton* rb_pptp = nullptr; // mode one
    QRadioButton* rb_lp2p = nullptr; // mode two
    QPushButton* cesu = nullptr;
    QPushButton* btn_speed = nullptr;
    QTreeView* vt1 = nullptr; // the line tree, flat, in display order
    QLineEdit* linenametxt = nullptr;
    QPushButton* linenamesearch = nullptr;

    QPushButton* btn_disconn = nullptr;
    QComboBox* com_game = nullptr; // off-screen
    QPushButton* btn_zz = nullptr; // off-screen
    QLabel* statuslabel = nullptr;
    QLabel* linelabel = nullptr;
    QLabel* datalabel = nullptr;
    QLabel* protocollabel = nullptr;
    QLabel* statePanel = nullptr;      // status bar panel 0
    QLabel* statisticsPanel = nullptr; // status bar panel 1

    QTimer* dialupstatus = nullptr;
    QTimer* dialupcheck = nullptr;
    QTimer* Timer2 = nullptr;
    QTimer* rast12 = nullptr;
    QTimer* autodialstatus = nullptr;
    QTimer* statuscheck = nullptr;
    QTimer* datecheck = nullptr;
    QTimer* autochangeline = nullptr;
    QTimer* onechangetime = nullptr;
};

} // namespace vantor
