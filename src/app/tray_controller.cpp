#include "app/tray_controller.h"

#include "support/desktop_tray.h"

#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

namespace vantor {

namespace {

constexpr int balloonMs = 10000;

// Counts a move of the window for as long as it lasts; moves may nest (a restore inside a
// message box of a minimise, say).
class MovingWindow {
public:
    explicit MovingWindow(int& count) : m_count(count) { ++m_count; }
    ~MovingWindow() { --m_count; }
    MovingWindow(const MovingWindow&) = delete;
    MovingWindow& operator=(const MovingWindow&) = delete;

private:
    int& m_count;
};

} // namespace

TrayController::TrayController(QWidget& window, QSystemTrayIcon& icon, QObject* parent)
    : QObject(parent), m_window(window), m_icon(icon) {
    m_icon.setIcon(trayStateIcon(m_state));
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // The right click opens taskmenu1 by itself.
                if (reason == QSystemTrayIcon::Trigger)
                    Q_EMIT clicked();
            });
}

void TrayController::setDesktop(DesktopTray* desktop) {
    m_desktop = desktop;
    if (!m_desktop)
        return;
    m_desktop->setItemIcon(trayStateIconName(m_state));
    connect(m_desktop, &DesktopTray::hostAppeared, this, &TrayController::hostAppeared);
    connect(m_desktop, &DesktopTray::itemActivated, this, &TrayController::clicked);
    connect(m_desktop, &DesktopTray::itemMenuRequested, this, [this](const QPoint& place) {
        if (QMenu* menu = m_icon.contextMenu())
            menu->popup(place);
    });
}

void TrayController::setState(TrayState state) {
    if (state == m_state)
        return;
    m_state = state;
    m_icon.setIcon(trayStateIcon(state));
    if (m_desktop)
        m_desktop->setItemIcon(trayStateIconName(state));
}

bool TrayController::toolkitHasTray() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayController::inSomeTray() const {
    if (!m_icon.isVisible())
        return false;
    return (m_desktop && m_desktop->itemInTray()) || toolkitHasTray();
}

void TrayController::hostAppeared() {
    if (!m_icon.isVisible())
        return;
    // The toolkit registers its item when its icon is shown.
    m_icon.hide();
    m_icon.show();
    if (m_desktop)
        m_desktop->showItem(!toolkitHasTray());
}

void TrayController::enable(const QString& hint) {
    m_icon.setToolTip(hint);
    m_icon.show();
    if (m_desktop) {
        m_desktop->setItemHint(hint);
        if (!toolkitHasTray())
            m_desktop->showItem(true);
    }
}

void TrayController::disable() {
    m_icon.hide();
    if (m_desktop)
        m_desktop->showItem(false);
}

bool TrayController::isEnabled() const {
    return m_icon.isVisible();
}

void TrayController::showBalloon(const QString& title, const QString& text) {
    if (m_desktop && (m_desktop->itemShown() || !toolkitHasTray()) &&
        m_desktop->notify(title, text, balloonMs))
        return;
    m_icon.showMessage(title, text, QSystemTrayIcon::Information, balloonMs);
}

void TrayController::hideToTray() {
    if (!m_window.isMinimized())
        return;
    if (!inSomeTray())
        return;
    m_window.hide();
}

void TrayController::minimizeToTray() {
    // showMinimized() would map a hidden window again (a Show event, then a hide): a window in
    // the tray is where a minimise takes it already.
    if (!m_window.isVisible())
        return;
    const MovingWindow moving(m_moving);
    m_window.setWindowState(m_window.windowState() | Qt::WindowMinimized);
    hideToTray();
}

void TrayController::restore() {
    const MovingWindow moving(m_moving);
    m_window.setWindowState((m_window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

} // namespace vantor
