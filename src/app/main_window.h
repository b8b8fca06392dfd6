#pragma once

#include "app/main_window_parts.h"

#include <QMainWindow>
#include <QSize>

class QSystemTrayIcon;

namespace vantor {

// The main window: owns its controls, menus, timers and tray icon and lays them out as designed.
// It holds no behaviour of the subsystems; their controllers are handed the parts they drive
// through controls(), menus(), timers() and trayIcon().
class Tfrmmain : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize clientSize{791, 513};
    // Design width of the right-aligned status labels `datalabel` and `userlabel`.
    static constexpr int rightLabelWidth = 256;

    // caption is the application title at the time the window is created.
    explicit Tfrmmain(const QString& caption, QWidget* parent = nullptr);

    const MainControls& controls() const { return m_controls; }
    const MainMenus& menus() const { return m_menus; }
    const MainTimers& timers() const { return m_timers; }
    // `RzTrayIcon1`: not shown until a sign-in enables it; its menu is taskmenu1.
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }

private:
    MainControls m_controls;
    MainMenus m_menus;
    MainTimers m_timers;
    QSystemTrayIcon* m_trayIcon = nullptr;
};

} // namespace vantor
