// The main window's texts for the current language.
#include "app/app_state.h"
#include "app/language_switch.h"
#include "app/main_window.h"
#include "app/mode_row_placement.h"
#include "app/widget_placement.h"
#include "support/language.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeView>

namespace vantor {

void applyLanguage(Tfrmmain& window, const Language& language, const AppState& state) {
    const MainControls& c = window.controls();
    const MainMenus& m = window.menus();
    const auto text = [&language](const char* english, const char* simplified) {
        return language.pick(QString::fromUtf8(english), QString::fromUtf8(simplified));
    };

    window.setWindowTitle(state.title);
    setAutoSizedText(c.sLabel3, text("Line:", "线路:"));
    setAutoSizedText(c.sLabel4, text("Protocol:", "模式:"));
    setAutoSizedText(c.sLabel2, text("Area:", "地区:"));
    setAutoSizedText(c.sLabel5, text("Route:", "路由:"));
    // Only the item's text changes; the routing mode stays the selected index.
    c.routetype->setItemText(0, text("global", "全局加速"));
    c.sCheckBox1->setText(text("128bit Encryption", "增强加密"));
    c.btn_speed->setText(text("Bat Speed", "批量测速"));
    c.cesu->setText(text("Speed test", "单个测速"));
    placeModeRow(c);
    c.statuslabel->setText(text("Disconnected", "未连接"));
    c.protocollabel->setText(text("Protocol: Mode one", "模式: 模式一"));
    QAbstractItemModel* lines = c.vt1->model();
    lines->setHeaderData(0, Qt::Horizontal, text("Line name", "线路名称"));
    lines->setHeaderData(1, Qt::Horizontal, text("Delay(ms)", "延时(ms)"));
    lines->setHeaderData(2, Qt::Horizontal, text("Online rate", "在线率"));
    c.btn_conn->setText(text("Connect", "启动连接"));
    c.btn_disconn->setText(text("Disconnect", "断开连接"));
    c.linenamesearch->setText(text("Search", "搜索"));
    // Controls without a caption of their own: the names a screen reader speaks for them.
    c.sb->setAccessibleName(text("Area", "地区"));
    c.vt1->setAccessibleName(text("Lines", "线路列表"));
    c.linenametxt->setAccessibleName(text("Line name", "线路名称"));
    c.Panel1->setAccessibleName(text("Connection status", "连接状态"));

    m.N2->setTitle(text("User Management", "用户管理"));
    m.N11->setText(text("Register", "用户注册"));
    m.N3->setText(text("Top Up", "用户充值"));
    m.N4->setText(text("Update Password", "修改密码"));
    m.O1->setTitle(text("Refresh line", "刷新线路"));
    m.N14->setText(text("Refresh line", "刷新线路"));
    m.N15->setText(text("Advanced settings", "高级设置"));
    m.N16->setText(text("Advanced settings", "高级设置"));
    m.N9->setText(text("Show Main Window", "显示主界面"));
    m.N7->setText(text("Exit", "退出"));
    m.N8->setText(text("About", "关于"));
    m.N17->setText(text("Speed test", "单个测速"));
    m.N18->setText(text("Connect", "启动连接"));
    m.N19->setText(text("copy line name", "复制线路名称"));
}

} // namespace vantor
