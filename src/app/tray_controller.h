#pragma once

#include "app/tray_state.h"

#include <QObject>
#include <QString>

class QIcon;
class QSystemTrayIcon;
class QWidget;

namespace vantor {

class DesktopTray;

// `RzTrayIcon1` and the window's place in the notification area: the icon is off until a sign-in
// enables it; a left click restores the window; minimising hides the window, leaving the icon.
class TrayController : public QObject {
    Q_OBJECT

public:
    // The window is the main window; the icon is its tray icon with taskmenu1 as its menu.
    TrayController(QWidget& window, QSystemTrayIcon& icon, QObject* parent = nullptr);

    // Shows the icon with the hint (its tool tip).
    void enable(const QString& hint);
    // Takes the icon out of the notification area.
    void disable();
    bool isEnabled() const;

    // A balloon tip on the icon: information icon, 10 seconds. Where no tray shows the icon, the
    // desktop's notifications show it instead, for as long.
    void showBalloon(const QString& title, const QString& text);

    // The desktop's own tray services, for a tray host that comes after the start and for
    // balloons without a tray; none by default.
    void setDesktop(DesktopTray* desktop);
    // The icon for the state of the connection.
    void setState(TrayState state);
    TrayState state() const { return m_state; }

    // After the window was minimised: hides it, leaving only the icon. Without a notification
    // area to come back from, the window stays minimised instead.
    void hideToTray();
    // Minimises the window, which then goes to the tray. A hidden window (in the tray already)
    // stays hidden: it is never shown, not even minimised, on the way.
    void minimizeToTray();
    // `N9Click`: shows the window again, brings it to the front and activates it.
    void restore();
    // True while minimizeToTray() or restore() move the window, so the Show events Qt sends on
    // the way are not taken for the window's show.
    bool isMoving() const { return m_moving > 0; }

Q_SIGNALS:
    // A left click on the icon.
    void clicked();

private:
    // A tray host came up: the toolkit's own item is registered again, and where the toolkit
    // has no tray to show its icon in (it looks for one only at its start) the desktop layer
    // shows the item instead.
    void hostAppeared();
    bool toolkitHasTray() const;
    bool inSomeTray() const;

    QWidget& m_window;
    QSystemTrayIcon& m_icon;
    DesktopTray* m_desktop = nullptr;
    TrayState m_state = TrayState::Idle;
    int m_moving = 0;
};

} // namespace vantor
