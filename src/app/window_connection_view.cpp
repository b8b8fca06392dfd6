/*
 * Carries the connection's tray and message requests to the main window's tray controller and
 * message boxes, each box having the window as parent and a single Ok button.
 */
#include "app/window_connection_view.h"

#include "app/tray_controller.h"
#include "windows/message_box.h"

#include <QWidget>

namespace vantor {

// The view keeps a reference to title, not a copy, so the caller must pass a string that outlives
// the view; a temporary would dangle.
WindowConnectionView::WindowConnectionView(const ConnectionWidgets& widgets, QWidget& window,
                                           TrayController& tray, MessageBoxes& boxes,
                                           const QString& title)
    : WidgetConnectionView(widgets), m_window(window), m_tray(tray), m_boxes(boxes),
      m_title(title) {}

void WindowConnectionView::trayBalloon(const QString& title, const QString& text) {
    m_tray.showBalloon(title, text);
}

void WindowConnectionView::trayHint(const QString& hint) {
    m_tray.enable(hint);
}

void WindowConnectionView::minimizeToTray() {
    m_tray.minimizeToTray();
}

QString WindowConnectionView::windowCaption() const {
    return m_window.windowTitle();
}

void WindowConnectionView::messageBox(const QString& text) {
    m_boxes.show(&m_window, MessageBoxes::Icon::None, MessageBoxes::Buttons::Ok, m_title, text);
}

void WindowConnectionView::warningBox(const QString& text) {
    m_boxes.show(&m_window, MessageBoxes::Icon::Warning, MessageBoxes::Buttons::Ok, m_title, text);
}

} // namespace vantor
