// The main window as designed: every control at its place with its design caption, the hidden
// controls, the fixed client area, the menus with their items and the stopped timers.
#include "app/main_window.h"
#include "support/control_text.h"

#include <QHeaderView>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>
#include <QtWidgets>

using namespace vantor;

namespace {
// Auto-sized labels have a place but take the size of their text.
constexpr int autoSize = -1;
} // namespace

// Checks a newly built main window against its design tables. The data functions use the object
// name as the row tag, and the matching test finds the control, menu or timer by it, so a renamed
// object fails its row. Places are relative to the parent, and a control has to be in exactly one
// of the two control tables: visible with its geometry, or hidden with its caption.
class MainWindowLayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Tfrmmain> window;

private Q_SLOTS:
    // This also runs before every data row, so a test may show the window, switch modes or open a
    // menu without affecting later ones.
    void init() { window = std::make_unique<Tfrmmain>(QStringLiteral("Vantor v6.0")); }
    void cleanup() { window.reset(); }

    void visibleControls_data() {
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QVariant>("caption"); // none for controls without a text
        // A missing caption becomes an invalid QVariant and skips the text check, while "" demands
        // an empty text: web1 is not compared, IPAddrTxt has to be empty.
        const auto row = [](const char* name, const char* parent, QRect place,
                            const char* caption = nullptr) {
            QTest::newRow(name) << QString::fromUtf8(parent) << place
                                << (caption ? QVariant(QString::fromUtf8(caption)) : QVariant());
        };
        // The parent "client" is the central widget, so these places start below the menu bar.
        row("web1", "client", {0, 1, 790, 75});
        row("sb", "client", {1, 83, 102, 390});
        row("GroupBox2", "client", {104, 77, 380, 76});
        row("sLabel3", "GroupBox2", {7, 18, autoSize, autoSize}, "线路：");
        row("IPAddrTxt", "GroupBox2", {49, 11, 234, 20}, "");
        row("cesu", "GroupBox2", {297, 11, 72, 21}, "单个测速");
        row("sLabel4", "GroupBox2", {7, 43, autoSize, autoSize}, "模式：");
        row("rb_pptp", "GroupBox2", {43, 39, 65, 19}, "模式一");
        row("rb_lp2p", "GroupBox2", {120, 39, 65, 18}, "模式二");
        row("sCheckBox1", "GroupBox2", {195, 39, 77, 18}, "增强加密");
        row("btn_speed", "GroupBox2", {297, 36, 72, 21}, "批量测速");
        row("linenametxt", "client", {105, 160, 324, 20}, "");
        row("linenamesearch", "client", {434, 160, 50, 20}, "搜索");
        row("vt1", "client", {104, 187, 380, 286});
        row("btn_conn", "client", {500, 93, 130, 45}, "启动连接");
        row("btn_disconn", "client", {645, 93, 130, 45}, "断开连接");
        row("web2", "client", {489, 157, 300, 316});
        row("Panel1", "client", {1, 475, 788, 38});
        row("statuslabel", "Panel1", {6, 5, 347, autoSize}, "未连接");
        row("linelabel", "Panel1", {270, 5, 252, autoSize}, "");
        row("datalabel", "Panel1", {528, 4, 256, autoSize}, "");
        row("protocollabel", "Panel1", {6, 23, 243, autoSize}, "协议：PPTP");
        row("localiplabel", "Panel1", {270, 23, 226, autoSize}, "");
        row("userlabel", "Panel1", {528, 23, 256, autoSize}, "");
        row("Panel2", "Panel1", {-4, 19, 800, 2});
    }

    void visibleControls() {
        QFETCH(QString, parentName);
        QFETCH(QRect, place);
        QFETCH(QVariant, caption);
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(control);
        QCOMPARE(control->parentWidget()->objectName(), parentName);
        // This holds without showing the window, as isVisibleTo() only asks whether something up
        // to the window is hidden.
        QVERIFY(control->isVisibleTo(window.get()));
        QCOMPARE(control->pos(), place.topLeft());
        if (place.width() != autoSize)
            QCOMPARE(control->width(), place.width());
        if (place.height() != autoSize)
            QCOMPARE(control->height(), place.height());
        if (caption.isValid())
            QCOMPARE(controlText(window.get(), control->objectName()), caption.toString());
        // With no fixed width to compare, the label must at least be as wide as its text, or the
        // caption would be cut off.
        if (place.width() == autoSize) {
            auto* label = qobject_cast<QLabel*>(control);
            QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
        }
    }

    // An empty caption here means that the text is not compared, unlike in visibleControls_data(),
    // where it has to be empty.
    void hiddenControls_data() {
        QTest::addColumn<QString>("caption");
        QTest::newRow("AreaTxt2") << QString();
        QTest::newRow("sLabel2") << QStringLiteral("地区：");
        QTest::newRow("sLabel5") << QStringLiteral("路由：");
        QTest::newRow("routetype") << QStringLiteral("全局加速");
        QTest::newRow("AreaTxt") << QString();
        QTest::newRow("com_game") << QString();
        QTest::newRow("StatusBar1") << QString();
        QTest::newRow("sb001") << QString();
        QTest::newRow("lbl_info") << QStringLiteral("PNA/PNA");
        // The caption is compared with its "&" marker, so the Alt+Z shortcut is part of the check.
        QTest::newRow("btn_zz") << QStringLiteral("启用中转(&Z)");
        QTest::newRow("btn_conn2") << QStringLiteral("l2tp");
    }

    void hiddenControls() {
        QFETCH(QString, caption);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        auto* control = window->findChild<QWidget*>(name);
        QVERIFY(control);
        // Before this call isVisible() would be false for every control and the next check would
        // prove nothing.
        window->show();
        QVERIFY(!control->isVisible());
        QVERIFY(!control->isVisibleTo(window.get()));
        if (!caption.isEmpty())
            QCOMPARE(controlText(window.get(), name), caption);
    }

    void fixedClientAreaWithMinimiseOnly() {
        QCOMPARE(window->centralWidget()->size(), QSize(791, 513));
        QCOMPARE(window->centralWidget(), window->controls().client);
        QCOMPARE(window->minimumSize(), window->maximumSize());
        // The menu bar's height is added to the 513 pixels of the client area and not taken from
        // it.
        QCOMPARE(window->height(), 513 + window->menuBar()->sizeHint().height());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Measured again because showing the window runs its layout, which could resize the
        // central widget.
        QCOMPARE(window->centralWidget()->size(), QSize(791, 513));
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(window->windowTitle(), QStringLiteral("Vantor v6.0"));
    }

    void initialStates() {
        const MainControls& c = window->controls();
        QVERIFY(c.rb_pptp->isChecked());
        QVERIFY(!c.rb_lp2p->isChecked());
        // Selecting the second mode must clear the first without further code in the test.
        c.rb_lp2p->click();
        QVERIFY(!c.rb_pptp->isChecked()); // the two modes exclude each other
        QVERIFY(c.sCheckBox1->isChecked());
        // The window starts disconnected, so only connecting is offered.
        QVERIFY(c.btn_conn->isEnabled());
        QVERIFY(!c.btn_disconn->isEnabled());
        QVERIFY(!c.com_game->isEnabled());
        for (QPushButton* big : {c.btn_conn, c.btn_disconn}) {
            QVERIFY(big->font().bold());
            QCOMPARE(big->font().pixelSize(), 15);
        }
        QCOMPARE(window->font().pixelSize(), 12);
        QCOMPARE(c.routetype->count(), 1);
        QCOMPARE(c.routetype->currentIndex(), 0);
        QVERIFY(c.datalabel->alignment().testFlag(Qt::AlignRight));
        QVERIFY(c.userlabel->alignment().testFlag(Qt::AlignRight));
    }

    void hints() {
        const MainControls& c = window->controls();
        // Both mode buttons carry the same hint. The two literals join into one string with a line
        // break between the modes.
        const QString modes =
            QStringLiteral("模式一连接：最常用的连接方式，连接速度快而稳定，适合大部分网络\n"
                           "模式二连接：适合少数网吧网/教育网/铁通网/公司局域网等多样化网络");
        QCOMPARE(c.rb_pptp->toolTip(), modes);
        QCOMPARE(c.rb_lp2p->toolTip(), modes);
        QCOMPARE(c.sCheckBox1->toolTip(),
                 QStringLiteral("采用128位强加密；用于增强web访问的稳定性和安全性"));
        QCOMPARE(c.sb->toolTip(), QStringLiteral("选择你需要连接的国家或地区"));
    }

    void statusBars() {
        const MainControls& c = window->controls();
        QList<int> widths;
        // The panels are read in array order, so the width list below checks their order as well
        // as their sizes.
        for (QLabel* panel : c.StatusBar1Panels) {
            QVERIFY(panel);
            QCOMPARE(panel->parentWidget(), c.StatusBar1);
            widths << panel->width();
        }
        QCOMPARE(widths, (QList<int>{200, 220, 200}));
        // sb001 is one of the hidden controls, yet it has to keep a message given to it.
        c.sb001->showMessage(QStringLiteral("12/40"));
        QCOMPARE(c.sb001->currentMessage(), QStringLiteral("12/40"));
    }

    void lineTreeHeader() {
        const QTreeView* tree = window->controls().vt1;
        QCOMPARE(tree->model()->columnCount(), 3);
        const QStringList captions{QStringLiteral("线路名称"), QStringLiteral("延时(ms)"),
                                   QStringLiteral("在线率")};
        // The columns take 355 of the tree's 380 pixels, so the last one is not stretched to fill
        // the rest.
        const QList<int> widths{200, 80, 75};
        for (int column = 0; column < 3; ++column) {
            // controlText() takes a column caption under the tree's name, "#" and the column
            // number, such as vt1#0.
            QCOMPARE(controlText(window.get(), QStringLiteral("vt1#%1").arg(column)),
                     captions[column]);
            QCOMPARE(tree->header()->sectionSize(column), widths[column]);
        }
        QVERIFY(tree->header()->isSortIndicatorShown());
        // The tree starts sorted by delay, lowest first, before any line is loaded.
        QCOMPARE(tree->header()->sortIndicatorSection(), 1);
        QCOMPARE(tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(tree->selectionBehavior(), QAbstractItemView::SelectRows);
    }

    void lineTreeOpensItsMenu() {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QMenu* menu = window->menus().linemenu;
        QVERIFY(!menu->isVisible());
        // The signal is sent directly in place of a right click, so this covers the link from the
        // tree to the menu and not the mouse handling.
        Q_EMIT window->controls().vt1->customContextMenuRequested(QPoint(20, 20));
        // The check is repeated until it holds or times out, since the menu may open only after
        // the event loop has run.
        QTRY_VERIFY(menu->isVisible());
        menu->close();
    }

    // A submenu appears in its parent's row as a single entry, and its own items have a row under
    // its name: N2 is listed in mm1 and again by itself.
    void menus_data() {
        QTest::addColumn<QStringList>("items"); // name=caption, in order
        QTest::newRow("mm1") << QStringList{
            QStringLiteral("N2=帐户管理"), QStringLiteral("O1=刷新线路"),
            QStringLiteral("N15=高级设置"), QStringLiteral("onechangeline=一键换IP")};
        QTest::newRow("N2") << QStringList{QStringLiteral("N11=帐户注册"),
                                           QStringLiteral("N3=帐户充值"),
                                           QStringLiteral("N4=修改密码")};
        QTest::newRow("O1") << QStringList{QStringLiteral("N14=刷新线路"),
                                           QStringLiteral("L2TPQ1=L2TP强制生效")};
        QTest::newRow("taskmenu1")

            << QStringList{QStringLiteral("N9=显示主界面"), QStringLiteral("N7=退出"),
                           QStringLiteral("N16=高级设置"), QStringLiteral("N8=关于")};
        QTest::newRow("linemenu") << QStringList{QStringLiteral("N17=单个测速"),
                                                 QStringLiteral("N18=启用连接"),
                                                 QStringLiteral("N19=复制线路名称")};
    }

    void menus() {
        QFETCH(QStringList, items);
        // Looked up as QWidget because mm1 is a menu bar and the others are menus; the list of
        // actions comes from their common base class.
        auto* menu = window->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(menu);
        QStringList found;
        for (QAction* action : menu->actions()) {
            QMenu* sub = action->menu();
            // For a submenu the name is taken from the menu object and the caption from its
            // action, which gives "N2=帐户管理".
            found << (sub ? sub->objectName() : action->objectName()) + QLatin1Char('=') +
                         action->text();
        }
        // Comparing whole lists catches a wrong order and extra items too. Invisible items such as
        // onechangeline are in the list as well.
        QCOMPARE(found, items);
    }

    void menuBarShowsAllButTheHotkeyItem() {
        const MainMenus& m = window->menus();
        QCOMPARE(window->menuBar(), m.mm1);
        QVERIFY(!m.onechangeline->isVisible());
        QVERIFY(!m.L2TPQ1->isVisible());
        // N2 and O1 are menus, so whether their entries show in the bar is decided by their menu
        // actions; N15 is a plain action.
        for (QAction* shown : {m.N2->menuAction(), m.O1->menuAction(), m.N15})
            QVERIFY(shown->isVisible());
        // The hotkey reaches the invisible item like a click.
        QSignalSpy triggered(m.onechangeline, &QAction::triggered);
        m.onechangeline->trigger();
        QCOMPARE(triggered.size(), 1);
        QCOMPARE(window->trayIcon()->contextMenu(), m.taskmenu1);
        QCOMPARE(window->trayIcon()->objectName(), QStringLiteral("RzTrayIcon1"));
        // Creating the window sets up the tray icon and its menu but does not show the icon.
        QVERIFY(!window->trayIcon()->isVisible());
    }

    void timers_data() {
        QTest::addColumn<int>("interval");
        // The connection's own timers are its core's (tst_connection_controller).
        QTest::newRow("mainshow") << 1000;
        QTest::newRow("Timer1") << 2000;
        QTest::newRow("vercheck") << 15000;
    }

    void timers() {
        QFETCH(int, interval);
        // Only the window's direct children are searched, so a timer owned by a child object
        // cannot be taken for one of these.
        auto* timer = window->findChild<QTimer*>(QString::fromLatin1(QTest::currentDataTag()),
                                                 Qt::FindDirectChildrenOnly);
        QVERIFY(timer);
        QCOMPARE(timer->interval(), interval);
        window->show();
        // Showing the window must not start the timers; something else has to do that.
        QVERIFY(!timer->isActive());
    }

    void noOtherTimers() {
        // The number matches the rows of timers_data(). A timer added to the window needs a row
        // there and a higher count here.
        QCOMPARE(window->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
    }
};

QTEST_MAIN(MainWindowLayoutTest)
#include "tst_main_window_layout.moc"
