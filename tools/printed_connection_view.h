#pragma once

#include "vpn/connection_view.h"

#include <QMap>
#include <QPersistentModelIndex>
#include <QStringListModel>
#include <functional>

namespace vantor::dialcli {

class EventPrinter;

// The connection core shown as printed lines: the link's events and what the window would put
// in its message and warning boxes. The "controls" are what the command line chose: one area,
// its lines in catalogue order (the order a change of line follows), the mode; no routes of the
// route type, no tray, no widgets. The labels are kept for the core to read back, not printed.
class PrintedConnectionView : public ConnectionView {
public:
    PrintedConnectionView(EventPrinter& printer, QString caption, QString area,
                          const QStringList& lines, DialMode mode);

    // The line to dial first, also where the first change of line moves on from.
    void startAt(int line);
    // Told after a link went down on its own (true) or a dial ended without one (false).
    void setLinkLostHandler(std::function<void(bool dropped)> handler) {
        m_linkLost = std::move(handler);
    }

    QString currentLine() const override { return m_currentLine; }
    QString currentArea() const override { return m_area; }
    DialMode selectedMode() const override { return m_mode; }
    int routeTypeIndex() const override { return -1; } // no route type: no planned routes
    QString routeTypeText() const override { return {}; }
    bool enhancedEncryption() const override { return true; } // the window's default

    const QAbstractItemModel* lineOrder() const override { return &m_lines; }
    QModelIndex focusedLine() const override { return m_focused; }
    void focusLine(const QModelIndex& line) override { m_focused = line; }
    void focusLineList() override {}
    void selectLine(const QString& name) override;
    void clearCurrentLine() override { m_currentLine.clear(); }
    void focusCurrentLineChoice() override {}

    QString labelText(ConnectionLabel label) const override { return m_labels.value(label); }
    void setLabelText(ConnectionLabel label, const QString& text) override {
        m_labels.insert(label, text);
    }
    void paintLabel(ConnectionLabel, LabelInk) override {}

    void setConnectControlsEnabled(bool) override {}
    void setConnectButtonEnabled(bool) override {}
    void showConnectedControls() override {}
    void releaseGameControls() override {}

    // The drop has its own event; the connected notice is the connected line.
    void trayBalloon(const QString&, const QString&) override {}
    void trayHint(const QString&) override {}
    void minimizeToTray() override {}
    QString windowCaption() const override { return m_caption; }
    void messageBox(const QString& text) override;
    void warningBox(const QString& text) override;

    void linkUp(const ConnectedLink& link) override;
    void lineChanging(const QString& line) override;
    void linkDropped(int code, const QString& text) override;
    void dialFailed(int code, const QString& text) override;
    void disconnected() override;

private:
    EventPrinter& m_printer;
    const QString m_caption;
    const QString m_area;
    const DialMode m_mode;
    QStringListModel m_lines;
    QPersistentModelIndex m_focused;
    QString m_currentLine;
    QMap<ConnectionLabel, QString> m_labels;
    std::function<void(bool)> m_linkLost;
};

} // namespace vantor::dialcli
