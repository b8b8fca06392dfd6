#pragma once

// The parts of the main window, named as the controllers know them. The window owns every part;
// controllers are handed the pointers they drive.

#include <array>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStatusBar;
class QTimer;
class QTreeView;
class QWidget;

namespace vantor {

class WebPane;

struct MainControls {
    QWidget* client = nullptr; // the 791 x 513 client area every place below refers to

    WebPane* web1 = nullptr;
    QScrollArea* sb = nullptr; // area bar, an AreaBar; its titles are added by the line catalogue
    QGroupBox* GroupBox2 = nullptr;
    QLabel* sLabel3 = nullptr;
    QComboBox* IPAddrTxt = nullptr;
    QPushButton* cesu = nullptr;
    QLabel* sLabel4 = nullptr;
    QRadioButton* rb_pptp = nullptr;
    QRadioButton* rb_lp2p = nullptr;
    QCheckBox* sCheckBox1 = nullptr;
    QPushButton* btn_speed = nullptr;
    QLineEdit* linenametxt = nullptr;
    QPushButton* linenamesearch = nullptr;
    QTreeView* vt1 = nullptr; // line tree, a LineTreeView over its LineTreeModel
    QPushButton* btn_conn = nullptr;
    QPushButton* btn_disconn = nullptr;
    WebPane* web2 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* statuslabel = nullptr;
    QLabel* linelabel = nullptr;
    QLabel* datalabel = nullptr;
    QLabel* protocollabel = nullptr;
    QLabel* localiplabel = nullptr;
    QLabel* userlabel = nullptr;
    QFrame* Panel2 = nullptr;

    // Never shown to the user; other parts of the program read and write them.
    QComboBox* AreaTxt2 = nullptr;
    QLabel* sLabel2 = nullptr;
    QLabel* sLabel5 = nullptr;
    QComboBox* routetype = nullptr;
    QComboBox* AreaTxt = nullptr;
    QComboBox* com_game = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    std::array<QLabel*, 3> StatusBar1Panels{}; // panel 0 state, 1 statistics, 2 spare
    QStatusBar* sb001 = nullptr;               // its message is the bar's simple text
    QLabel* lbl_info = nullptr;
    QPushButton* btn_zz = nullptr;
    QPushButton* btn_conn2 = nullptr;
};

struct MainMenus {
    QMenuBar* mm1 = nullptr;
    QMenu* N2 = nullptr;
    QAction* N11 = nullptr;
    QAction* N3 = nullptr;
    QAction* N4 = nullptr;
    QMenu* O1 = nullptr;
    QAction* N14 = nullptr;
    QAction* L2TPQ1 = nullptr; // never visible; forces the L2TP preparation
    QAction* N15 = nullptr;
    QAction* onechangeline = nullptr; // never visible; triggered by the change-IP hotkey

    QMenu* taskmenu1 = nullptr; // tray icon menu
    QAction* N9 = nullptr;
    QAction* N7 = nullptr;
    QAction* N16 = nullptr;
    QAction* N8 = nullptr;

    QMenu* linemenu = nullptr; // pop-up menu of vt1
    QAction* N17 = nullptr;
    QAction* N18 = nullptr;
    QAction* N19 = nullptr;
};

// Every timer is stopped when the window is created; the interval is the design value. The
// connection's timers (dialupstatus, Timer2, ... onechangetime) belong to the connection core
// (vpn/connection_timers.h), which the window only shows.
struct MainTimers {
    QTimer* mainshow = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* vercheck = nullptr;
};

// Builders used by Tfrmmain; each creates its parts as children of the given widget.
MainControls buildMainControls(QWidget* client);
MainMenus buildMainMenus(QWidget* window, QMenuBar* menuBar);
MainTimers buildMainTimers(QWidget* window);

} // namespace vantor
