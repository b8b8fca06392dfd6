#pragma once

#include "vpn/connection_view.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace vantor {

// The main-window controls the connection shows itself in and reads the user's choice from. The
// window owns them.
struct ConnectionWidgets {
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
};

// The connection shown in the controls above: labels, layouts and the user's choice. The
// notices (tray, caption, message boxes) and the link's events are left to the window's view.
class WidgetConnectionView : public ConnectionView {
public:
    explicit WidgetConnectionView(const ConnectionWidgets& widgets) : m_widgets(widgets) {}

    const ConnectionWidgets& widgets() const { return m_widgets; }

    QString currentLine() const override;
    QString currentArea() const override;
    DialMode selectedMode() const override;
    int routeTypeIndex() const override;
    QString routeTypeText() const override;
    bool enhancedEncryption() const override;

    const QAbstractItemModel* lineOrder() const override;
    QModelIndex focusedLine() const override;
    void focusLine(const QModelIndex& line) override;
    void focusLineList() override;
    void selectLine(const QString& name) override;
    void clearCurrentLine() override;
    void focusCurrentLineChoice() override;

    QString labelText(ConnectionLabel label) const override;
    void setLabelText(ConnectionLabel label, const QString& text) override;
    void paintLabel(ConnectionLabel label, LabelInk ink) override;

    void setConnectControlsEnabled(bool enabled) override;
    void setConnectButtonEnabled(bool enabled) override;
    void showConnectedControls() override;
    void releaseGameControls() override;

    // The window says nothing more than its labels about the link's events.
    void linkUp(const ConnectedLink&) override {}
    void lineChanging(const QString&) override {}
    void linkDropped(int, const QString&) override {}
    void dialFailed(int, const QString&) override {}
    void disconnected() override {}

private:
    QLabel* label(ConnectionLabel which) const;

    ConnectionWidgets m_widgets;
};

} // namespace vantor
