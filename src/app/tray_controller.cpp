#include "app/tray_controller.h"

#include <QIcon>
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

QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1e, 0x6f, 0xc8));
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 5.0, size / 5.0);
        QFont font;
        font.setBold(true);
        font.setPixelSize(size * 3 / 4);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("V"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

TrayController::TrayController(QWidget& window, QSystemTrayIcon& icon, QObject* parent)
    : QObject(parent), m_window(window), m_icon(icon) {
    if (m_icon.icon().isNull())
        m_icon.setIcon(applicationIcon());
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // The right click opens taskmenu1 by itself.
                if (reason == QSystemTrayIcon::Trigger)
                    Q_EMIT clicked();
            });
}

void TrayController::enable(const QString& hint) {
    m_icon.setToolTip(hint);
    m_icon.show();
}

void TrayController::disable() {
    m_icon.hide();
}

bool TrayController::isEnabled() const {
    return m_icon.isVisible();
}

void TrayController::showBalloon(const QString& title, const QString& text) {
    m_icon.showMessage(title, text, QSystemTrayIcon::Information, balloonMs);
}

void TrayController::hideToTray() {
    if (!m_window.isMinimized())
        return;
    if (!m_icon.isVisible() || !QSystemTrayIcon::isSystemTrayAvailable())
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
