#pragma once

#include "app/widget_connection_view.h"

class QWidget;

namespace vantor {

class MessageBoxes;
class TrayController;

// The main window as the connection's view: its controls, its tray icon, its caption and its
// message boxes (captioned with the application title of the moment).
class WindowConnectionView final : public WidgetConnectionView {
public:
    WindowConnectionView(const ConnectionWidgets& widgets, QWidget& window, TrayController& tray,
                         MessageBoxes& boxes, const QString& title);

    void trayBalloon(const QString& title, const QString& text) override;
    void trayHint(const QString& hint) override;
    void minimizeToTray() override;
    QString windowCaption() const override;
    void messageBox(const QString& text) override;
    void warningBox(const QString& text) override;

private:
    QWidget& m_window;
    TrayController& m_tray;
    MessageBoxes& m_boxes;
    const QString& m_title; // set by the language
};

} // namespace vantor
