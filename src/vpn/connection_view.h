#pragma once

#include "vpn/connect_entry.h"

#include <QModelIndex>
#include <QString>

class QAbstractItemModel;

namespace vantor {

// The texts the connection shows, each in a place of its own.
enum class ConnectionLabel {
    Status,         // what the connection is doing now
    Line,           // the line being dialed
    Data,           // traffic and online time
    Protocol,       // the chosen mode
    StatePanel,     // the state in a word or two (the window's status bar, first panel)
    StatisticsPanel // traffic and online time again (the window's status bar, second panel)
};

// The colour a label's text is painted in.
enum class LabelInk { Red, Blue };

// A link that has just come up.
struct ConnectedLink {
    QString line;          // the line's name, as chosen
    QString localAddress;  // ours inside the tunnel; empty when the peer's answer is not at hand
    QString remoteAddress; // the peer's inside the tunnel
    QString interfaceName; // the tunnel's network interface
};

// What shows the connection and what the user chose for it: the main window's controls, or the
// printed lines of the headless line changer. The connection calls it on the user-interface
// thread only, in the order of its sequences; a view keeps no state of the connection itself.
class ConnectionView {
public:
    virtual ~ConnectionView() = default;

    // What the user chose.
    virtual QString currentLine() const = 0;
    virtual QString currentArea() const = 0;
    virtual DialMode selectedMode() const = 0;
    // The route type's position and text (the routes are applied for the first, or any named).
    virtual int routeTypeIndex() const = 0;
    virtual QString routeTypeText() const = 0;
    virtual bool enhancedEncryption() const = 0;

    // The lines of the current area in display order, the order the rotation follows; null or
    // empty when there are none. The focused line is where a rotation starts from.
    virtual const QAbstractItemModel* lineOrder() const = 0;
    virtual QModelIndex focusedLine() const = 0;
    virtual void focusLine(const QModelIndex& line) = 0;
    // Puts the keyboard focus on the line list (before its focused line is read).
    virtual void focusLineList() = 0;
    // Makes the line of this name the current line; no line is current when there is none.
    virtual void selectLine(const QString& name) = 0;
    virtual void clearCurrentLine() = 0;
    // Puts the keyboard focus where the current line is chosen (a connect without one).
    virtual void focusCurrentLineChoice() = 0;

    // The labels.
    virtual QString labelText(ConnectionLabel label) const = 0;
    virtual void setLabelText(ConnectionLabel label, const QString& text) = 0;
    virtual void paintLabel(ConnectionLabel label, LabelInk ink) = 0;

    // The layouts. The connect controls (line, area, route type, encryption, mode, connect,
    // tests, search) enabled or locked, the disconnect button the other way round.
    virtual void setConnectControlsEnabled(bool enabled) = 0;
    virtual void setConnectButtonEnabled(bool enabled) = 0;
    // Connected: the game list, the speed test and the line list locked, disconnect enabled.
    virtual void showConnectedControls() = 0;
    // Disconnected: the game list and its button enabled again.
    virtual void releaseGameControls() = 0;

    // Notices: the tray, the window, message boxes (OK only, the application title).
    virtual void trayBalloon(const QString& title, const QString& text) = 0;
    virtual void trayHint(const QString& hint) = 0;
    virtual void minimizeToTray() = 0;
    virtual QString windowCaption() const = 0;
    virtual void messageBox(const QString& text) = 0;
    virtual void warningBox(const QString& text) = 0;

    // Events of the link, after the labels above have changed for them.
    virtual void linkUp(const ConnectedLink& link) = 0;
    // A change of line (automatic or one-key) has taken the old link down and dials this one.
    virtual void lineChanging(const QString& line) = 0;
    // The link went down on its own; `code` is the reason the dial-up layer gave (0: none).
    virtual void linkDropped(int code, const QString& text) = 0;
    // The dial ended without a link: its error code (or state) and what the user was told.
    virtual void dialFailed(int code, const QString& text) = 0;
    // The connection is idle after a disconnect that was not part of a change of line.
    virtual void disconnected() = 0;
};

} // namespace vantor
