#pragma once

#include <QObject>
#include <QString>

class QIcon;
class QSystemTrayIcon;
class QWidget;

namespace vantor {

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

    // A balloon tip on the icon: information icon, 10 seconds.
    void showBalloon(const QString& title, const QString& text);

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
    QWidget& m_window;
    QSystemTrayIcon& m_icon;
    int m_moving = 0;
};

// The icon of the program, drawn, so the tray has one without an icon theme.
QIcon applicationIcon();

} // namespace vantor
