// The menus of the main window: the main menu, the tray menu and the line tree's pop-up menu.
#include "app/main_window_parts.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace vantor {

namespace {

QAction* item(QWidget* menu, const char* name, const QString& caption) {
    auto* action = new QAction(caption, menu);
    action->setObjectName(QLatin1String(name));
    menu->addAction(action);
    return action;
}

QMenu* popup(QWidget* owner, const char* name, const QString& title = {}) {
    auto* menu = new QMenu(title, owner);
    menu->setObjectName(QLatin1String(name));
    return menu;
}

} // namespace

MainMenus buildMainMenus(QWidget* window, QMenuBar* menuBar) {
    MainMenus m;
    m.mm1 = menuBar;
    m.mm1->setObjectName(QStringLiteral("mm1"));

    m.N2 = popup(m.mm1, "N2", QStringLiteral("帐户管理"));
    m.N11 = item(m.N2, "N11", QStringLiteral("帐户注册"));
    m.N3 = item(m.N2, "N3", QStringLiteral("帐户充值"));
    m.N4 = item(m.N2, "N4", QStringLiteral("修改密码"));
    m.mm1->addMenu(m.N2);

    m.O1 = popup(m.mm1, "O1", QStringLiteral("刷新线路"));
    m.N14 = item(m.O1, "N14", QStringLiteral("刷新线路"));
    m.L2TPQ1 = item(m.O1, "L2TPQ1", QStringLiteral("L2TP强制生效"));
    m.L2TPQ1->setVisible(false);
    m.mm1->addMenu(m.O1);

    m.N15 = item(m.mm1, "N15", QStringLiteral("高级设置"));
    // Kept in the menu, never shown: the hotkey triggers it like a click.
    m.onechangeline = item(m.mm1, "onechangeline", QStringLiteral("一键换IP"));
    m.onechangeline->setVisible(false);

    m.taskmenu1 = popup(window, "taskmenu1");
    m.N9 = item(m.taskmenu1, "N9", QStringLiteral("显示主界面"));
    m.N7 = item(m.taskmenu1, "N7", QStringLiteral("退出"));
    m.N16 = item(m.taskmenu1, "N16", QStringLiteral("高级设置"));
    m.N8 = item(m.taskmenu1, "N8", QStringLiteral("关于"));

    m.linemenu = popup(window, "linemenu");
    m.N17 = item(m.linemenu, "N17", QStringLiteral("单个测速"));
    m.N18 = item(m.linemenu, "N18", QStringLiteral("启用连接"));
    m.N19 = item(m.linemenu, "N19", QStringLiteral("复制线路名称"));
    return m;
}

} // namespace vantor
