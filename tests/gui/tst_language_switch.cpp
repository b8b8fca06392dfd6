// The language switch of the sign-in list: every text of both windows and their menus in the
// three languages, the application title, and the cases where the switch does nothing. The
// Traditional Chinese texts below were produced with `opencc -c s2t`, so they show what the
// real conversion gives.
#include "app/app_state.h"
#include "app/language_switch.h"
#include "app/main_window.h"
#include "app/sign_in_window.h"
#include "platform/linux/text/opencc_traditional.h"
#include "support/control_text.h"
#include "support/language.h"

#include <QComboBox>
#include <QSystemTrayIcon>
#include <QtTest>
#include <QtWidgets>

using namespace vantor;

namespace {

// One text of one window in the three languages. The window is part of the key because names
// repeat: sLabel3 is "Language:" in the sign-in window and "Line:" in the main window.
struct Texts {
    const char* window; // "login" or "main"
    const char* name;   // objectName, "caption" for the window itself, "vt1#n" for a column
    const char* english;
    const char* simplified;
    const char* traditional;
};

// texts_data() turns each row into three cases, so a new text needs only a row here. Comparison is
// exact, so the double spaces in texts such as "登  录" count.
const Texts table[] = {
    {"login", "caption", "ZO Videzav Ererir v6.0", "Vantor v6.0", "Vantor v6.0"},
    {"login", "sGroupBox1", "Login", "登录", "登錄"},
    {"login", "sLabel1", "UserName:", "用户名:", "用戶名:"},
    {"login", "sLabel2", "Password:", "密  码:", "密  碼:"},
    {"login", "sLabel3", "Language:", "语  言:", "語  言:"},
    {"login", "chkpass", "save pass", "记住密码", "記住密碼"},
    {"login", "sButton1", "Register", "帐户注册", "帳戶註冊"},
    {"login", "sButton2", "Top Up", "帐户充值", "帳戶充值"},
    {"login", "btn_login", "Login", "登  录", "登  錄"},
    {"login", "btn_exit", "Cancel", "关  闭", "關  閉"},
    // Traditional greets with the converted title alone, not the converted welcome text.
    {"login", "Label3", "Welcome to use ZO Videzav Ererir v6.0", "欢迎使用Vantor v6.0",
     "Vantor v6.0"},
    {"main", "caption", "ZO Videzav Ererir v6.0", "Vantor v6.0", "Vantor v6.0"},
    {"main", "sLabel3", "Line:", "线路:", "線路:"},
    {"main", "sLabel4", "Protocol:", "模式:", "模式:"},
    {"main", "sLabel2", "Area:", "地区:", "地區:"},
    {"main", "sLabel5", "Route:", "路由:", "路由:"},
    {"main", "routetype", "global", "全局加速", "全局加速"},
    {"main", "sCheckBox1", "128bit Encryption", "增强加密", "增強加密"},
    {"main", "btn_speed", "Bat Speed", "批量测速", "批量測速"},
    {"main", "cesu", "Speed test", "单个测速", "單個測速"},
    {"main", "statuslabel", "Disconnected", "未连接", "未連接"},
    {"main", "protocollabel", "Protocol: Mode one", "模式: 模式一", "模式: 模式一"},
    {"main", "vt1#0", "Line name", "线路名称", "線路名稱"},
    {"main", "vt1#1", "Delay(ms)", "延时(ms)", "延時(ms)"},
    {"main", "vt1#2", "Online rate", "在线率", "在線率"},
    {"main", "btn_conn", "Connect", "启动连接", "啓動連接"},
    {"main", "btn_disconn", "Disconnect", "断开连接", "斷開連接"},
    {"main", "linenamesearch", "Search", "搜索", "搜索"},
    {"main", "N2", "User Management", "用户管理", "用戶管理"},
    {"main", "N11", "Register", "用户注册", "用戶註冊"},
    {"main", "N3", "Top Up", "用户充值", "用戶充值"},
    {"main", "N4", "Update Password", "修改密码", "修改密碼"},
    {"main", "O1", "Refresh line", "刷新线路", "刷新線路"},
    {"main", "N14", "Refresh line", "刷新线路", "刷新線路"},
    {"main", "N15", "Advanced settings", "高级设置", "高級設置"},
    {"main", "N16", "Advanced settings", "高级设置", "高級設置"},
    {"main", "N9", "Show Main Window", "显示主界面", "顯示主界面"},
    {"main", "N7", "Exit", "退出", "退出"},
    {"main", "N8", "About", "关于", "關於"},
    {"main", "N17", "Speed test", "单个测速", "單個測速"},
    {"main", "N18", "Connect", "启动连接", "啓動連接"},
    {"main", "N19", "copy line name", "复制线路名称", "複製線路名稱"},
};

// The items of `lang`, in list order.
enum Item { SimplifiedItem = 0, EnglishItem = 1, TraditionalItem = 2 };

} // namespace

// The converter is made once and shared by the cases, while language, title and windows are built
// anew in each, so no case sees the switch of another.
class LanguageSwitchTest : public QObject {
    Q_OBJECT

    OpenccTraditional converter;

    // All that a switch changes, in its state before any switch. The order of the members matters:
    // both windows are built from state.title, so state has to come before them.
    struct Program {
        explicit Program(const TraditionalConverter& converter) : language(converter) {}
        Language language;
        AppState state;
        Tfrmlogin login{state.title};
        Tfrmmain main{state.title};

        // Any name other than "login" gives the main window.
        QWidget* window(const QString& which) {
            // The cast gives the two branches a common type; pointers to two different window
            // classes have none of their own.
            return which == QLatin1String("login") ? static_cast<QWidget*>(&login) : &main;
        }
        // "caption" is a word of the table, not an objectName, so it is answered from the window
        // title; other names are looked up among the window's controls and menus.
        QString text(const QString& which, const QString& name) {
            QWidget* w = window(which);
            return name == QLatin1String("caption") ? w->windowTitle() : controlText(w, name);
        }
    };

private Q_SLOTS:
    // A failure here makes Qt Test skip all cases, rather than report every Traditional text as
    // wrong when the conversion is unavailable.
    void initTestCase() { QVERIFY2(converter.isValid(), "OpenCC s2t is needed for this test"); }

    void texts_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // For example, the row of sLabel1 gives "login sLabel1, Simplified" expecting "用户名:",
        // "login sLabel1, English" expecting "UserName:" and "login sLabel1, Traditional"
        // expecting "用戶名:".
        for (const Texts& t : table) {
            const QString tag =
                QStringLiteral("%1 %2").arg(QLatin1String(t.window), QLatin1String(t.name));
            // Window and control names are plain ASCII, so Latin-1 is enough; the texts hold
            // Chinese and have to be read as UTF-8.
            const QString window = QString::fromLatin1(t.window);
            const QString name = QString::fromLatin1(t.name);
            QTest::addRow("%s, Simplified", qPrintable(tag))
                << int(SimplifiedItem) << window << name << QString::fromUtf8(t.simplified);
            QTest::addRow("%s, English", qPrintable(tag))
                << int(EnglishItem) << window << name << QString::fromUtf8(t.english);
            QTest::addRow("%s, Traditional", qPrintable(tag))
                << int(TraditionalItem) << window << name << QString::fromUtf8(t.traditional);
        }
    }

    void texts() {
        QFETCH(int, item);
        QFETCH(QString, window);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // Each row switches once from the starting state, so a text that the switch misses shows
        // up as the starting text, wherever that differs from the expected one.
        Program program(converter);
        QVERIFY(
            switchLanguage(item, program.language, program.state, program.login, &program.main));
        QCOMPARE(program.text(window, name), expected);
    }

    // The item is a position in the list, the index a value of Language; the rows pin how one maps
    // to the other. Traditional keeps the same title as Simplified.
    void indexAndTitle_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("title");
        QTest::newRow("简体中文") << int(SimplifiedItem) << int(Language::Simplified)
                                  << QStringLiteral("Vantor v6.0");
        QTest::newRow("English") << int(EnglishItem) << int(Language::English)
                                 << QStringLiteral("ZO Videzav Ererir v6.0");
        QTest::newRow("繁体中文") << int(TraditionalItem) << int(Language::Traditional)
                                  << QStringLiteral("Vantor v6.0");
    }

    void indexAndTitle() {
        QFETCH(int, item);
        QFETCH(int, index);
        QFETCH(QString, title);
        Program program(converter);
        // The title before the switch equals the one expected for Simplified and Traditional. In
        // those two rows the title alone would not prove that a switch took place, so the starting
        // index is pinned too.
        QCOMPARE(program.state.title, QStringLiteral("Vantor v6.0"));
        QCOMPARE(program.language.index(), int(Language::Initial));
        QVERIFY(
            switchLanguage(item, program.language, program.state, program.login, &program.main));
        QCOMPARE(program.language.index(), index);
        QCOMPARE(program.state.title, title);
        // The title worked out from the language has to agree with the one stored in the state,
        // since windows are built from the stored one.
        QCOMPARE(applicationTitle(program.language), title);
    }

    // -1 is what a combo box reports without a selection; 5 lies past the last item, which is 2.
    void noSelectedItemChangesNothing_data() {
        QTest::addColumn<int>("item");
        QTest::newRow("no item") << -1;
        QTest::newRow("stored index past the list") << 5;
    }

    void noSelectedItemChangesNothing() {
        QFETCH(int, item);
        Program program(converter);
        // Starts from English, not from the initial state, so that a wrong fallback to the first
        // item or a reset to the start would change the index, the title and the button text
        // checked below.
        QVERIFY(switchLanguage(EnglishItem, program.language, program.state, program.login,
                               &program.main));
        QVERIFY(
            !switchLanguage(item, program.language, program.state, program.login, &program.main));
        QCOMPARE(program.language.index(), int(Language::English));
        QCOMPARE(program.state.title, QStringLiteral("ZO Videzav Ererir v6.0"));
        QCOMPARE(program.text(QStringLiteral("login"), QStringLiteral("btn_login")),
                 QStringLiteral("Login"));
    }

    // The sign-in button starts as "登  陆", but a switch to Simplified writes "登  录". Going to
    // English and back therefore does not restore the starting text, and the two spellings must
    // not be merged.
    void backToSimplifiedUsesTheSwitchTexts() {
        Program program(converter);
        QCOMPARE(program.text(QStringLiteral("login"), QStringLiteral("btn_login")),
                 QStringLiteral("登  陆"));
        switchLanguage(EnglishItem, program.language, program.state, program.login, &program.main);
        switchLanguage(SimplifiedItem, program.language, program.state, program.login,
                       &program.main);
        QCOMPARE(program.text(QStringLiteral("login"), QStringLiteral("btn_login")),
                 QStringLiteral("登  录"));
        QCOMPARE(program.text(QStringLiteral("main"), QStringLiteral("sLabel3")),
                 QStringLiteral("线路:"));
        QCOMPARE(program.text(QStringLiteral("main"), QStringLiteral("N2")),
                 QStringLiteral("用户管理"));
    }

    void beforeTheMainWindowExists() {
        Language language(converter);
        AppState state;
        Tfrmlogin login(state.title);
        // A null main window is allowed: the sign-in window and the stored title are switched all
        // the same.
        QVERIFY(switchLanguage(EnglishItem, language, state, login, nullptr));
        QCOMPARE(login.windowTitle(), QStringLiteral("ZO Videzav Ererir v6.0"));
        // A main window made later takes the switched title as its caption.
        Tfrmmain main(state.title);
        QCOMPARE(main.windowTitle(), QStringLiteral("ZO Videzav Ererir v6.0"));
    }

    void routingModeKeepsItsIndex() {
        Program program(converter);
        QComboBox* modes = program.main.controls().routetype;
        // Made before the switch so that it records any index change during it. Clearing the list
        // and adding the item again would pass through index -1 and emit the signal; the count of
        // 0 below demands that the text changes in place.
        QSignalSpy changed(modes, &QComboBox::currentIndexChanged);
        switchLanguage(EnglishItem, program.language, program.state, program.login, &program.main);
        QCOMPARE(modes->count(), 1);
        QCOMPARE(modes->currentIndex(), 0);
        QCOMPARE(changed.size(), 0);
    }

    // Labels whose English text is wider than the Chinese one, such as "模式:" becoming "Protocol:",
    // taken from both windows.
    void labelsGrowWithLongerTexts_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("name");
        QTest::newRow("main sLabel4") << QStringLiteral("main") << QStringLiteral("sLabel4");
        QTest::newRow("main sLabel3") << QStringLiteral("main") << QStringLiteral("sLabel3");
        QTest::newRow("login sLabel1") << QStringLiteral("login") << QStringLiteral("sLabel1");
        QTest::newRow("login sLabel3") << QStringLiteral("login") << QStringLiteral("sLabel3");
    }

    void labelsGrowWithLongerTexts() {
        QFETCH(QString, window);
        QFETCH(QString, name);
        Program program(converter);
        auto* label = program.window(window)->findChild<QLabel*>(name);
        // Stops the case here if the name finds no label, before the pointer is used.
        QVERIFY(label);
        // Taken before the switch: the label may only grow from its place, not move, or it would
        // leave its spot in the layout.
        const QPoint place = label->pos();
        switchLanguage(EnglishItem, program.language, program.state, program.login, &program.main);
        QCOMPARE(label->pos(), place);
        // Measured with the label's own font, so the check holds whichever font the machine
        // provides; a narrower label would cut its text off.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
    }

    void mainWindowCaptionDoesNotReachTheTrayHint() {
        Program program(converter);
        // Set by hand to a text that differs from the English title. If the switch passed the new
        // caption on to the tray icon, the hint would read "ZO Videzav Ererir v6.0" below.
        program.main.trayIcon()->setToolTip(QStringLiteral("Vantor v6.0"));
        switchLanguage(EnglishItem, program.language, program.state, program.login, &program.main);
        QCOMPARE(program.main.trayIcon()->toolTip(), QStringLiteral("Vantor v6.0"));
    }
};

// Creates the QApplication that the windows need before any case builds a Program.
QTEST_MAIN(LanguageSwitchTest)
#include "tst_language_switch.moc"
