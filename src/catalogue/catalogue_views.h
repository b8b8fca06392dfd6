#pragma once

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantor {

class AreaBar;
class LineTreeView;

// The main-window controls the line catalogue drives. The window owns them.
struct CatalogueViews {
    AreaBar* sb = nullptr;
    LineTreeView* vt1 = nullptr;
    QComboBox* AreaTxt2 = nullptr;  // hidden; its index is the selected area
    QComboBox* AreaTxt = nullptr;   // hidden second area list
    QComboBox* IPAddrTxt = nullptr; // the selected area's line names; its text is the current line
    QComboBox* com_game = nullptr;  // game routes, emptied by every rebuild of the bar
    QLineEdit* linenametxt = nullptr;
    QPushButton* linenamesearch = nullptr;
    QLabel* linelabel = nullptr;
};

} // namespace vantor
