#include "app/main_window.h"

#include "app/widget_placement.h"

#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTreeView>

namespace vantor {

Tfrmmain::Tfrmmain(const QString& caption, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(caption);
    // Set before any control exists, so auto-sized labels measure with the window's font.
    setFont(designFont());

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(clientSize);
    setCentralWidget(client);

    m_controls = buildMainControls(client);
    m_menus = buildMainMenus(this, menuBar());
    m_timers = buildMainTimers(this);

    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setObjectName(QStringLiteral("RzTrayIcon1"));
    m_trayIcon->setContextMenu(m_menus.taskmenu1);

    QTreeView* tree = m_controls.vt1;
    connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& at) {
        m_menus.linemenu->popup(tree->viewport()->mapToGlobal(at));
    });

    // Fixed border: the client area keeps its design size below the menu bar.
    setFixedSize(sizeHint());
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
}

} // namespace vantor
