// The shell on a real X server (a private Xvfb): the change-IP hotkey pressed with xdotool, and
// the tray icon in a real notification area (trayer) with minimise-to-tray and click-to-restore.
#include "gui/shell_fixture.h"
#include "gui/x_server_test.h"
#include "platform/linux/desktop/x11_hotkey.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace vantor;

class ShellX11Test : public XServerTest {
    Q_OBJECT

public:
    using XServerTest::XServerTest;

private Q_SLOTS:
    void initTestCase();
    void hotkeyPressClicksOnechangeline();
    void trayIconAppears();
    void minimiseHidesToTrayAndClickRestores();
    void refusedCloseHidesToTray();
    void balloonShowsTitleAndText();

private:
    bool needTray();

    QString m_traySkipReason;
};

void ShellX11Test::initTestCase() {
    if (!m_skipReason.isEmpty())
        return;
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    m_traySkipReason = startTrayHost();
}

bool ShellX11Test::needTray() {
    if (!m_skipReason.isEmpty()) {
        QTest::qSkip(qPrintable(m_skipReason), __FILE__, __LINE__);
        return false;
    }
    if (!m_traySkipReason.isEmpty()) {
        QTest::qSkip(qPrintable(m_traySkipReason), __FILE__, __LINE__);
        return false;
    }
    return true;
}

void ShellX11Test::hotkeyPressClicksOnechangeline() {
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    const std::unique_ptr<GlobalHotkey> hotkey = makeGlobalHotkey();
    ShellFixture f(hotkey.get());
    f.signInWithoutWindow();
    QVERIFY(f.shell.FormCreate());
    QSignalSpy clicks(f.window.menus().onechangeline, &QAction::triggered);

    f.shell.hotkey().SetHotKeyClick(VirtualKey::F6);
    QVERIFY2(m_session.xdotool({"key", "F6"}), qPrintable(m_session.error()));
    QTRY_COMPARE_WITH_TIMEOUT(clicks.count(), 1, 10000);
    QVERIFY2(m_session.xdotool({"key", "F6"}), qPrintable(m_session.error()));
    QTRY_COMPARE_WITH_TIMEOUT(clicks.count(), 2, 10000);

    // The close releases the key. A second layer's key pressed after F6 shows that F6's press,
    // had it been delivered, would have arrived first.
    f.shell.FormClose();
    QVERIFY(f.log.contains("releaseHotkey"));
    const std::unique_ptr<GlobalHotkey> sentinel = makeGlobalHotkey();
    QSignalSpy sentinelPresses(sentinel.get(), &GlobalHotkey::pressed);
    QVERIFY(sentinel->registerHotkey(1, 0x76)); // F7
    QVERIFY2(m_session.xdotool({"key", "F6", "F7"}), qPrintable(m_session.error()));
    QTRY_COMPARE_WITH_TIMEOUT(sentinelPresses.count(), 1, 10000);
    QCOMPARE(clicks.count(), 2);
}

void ShellX11Test::trayIconAppears() {
    if (!needTray())
        return;
    ShellFixture f;
    f.signInWithoutWindow();
    QVERIFY(f.shell.FormCreate());
    QSystemTrayIcon* icon = f.window.trayIcon();
    QVERIFY(icon->isVisible());
    // Embedded by the tray host: the icon has a place on the screen, inside trayer's panel at
    // the bottom edge.
    QTRY_VERIFY_WITH_TIMEOUT(inTrayPanel(icon), 10000);

    f.shell.FormClose();
    QVERIFY(!icon->isVisible());
}

void ShellX11Test::minimiseHidesToTrayAndClickRestores() {
    if (!needTray())
        return;
    ShellFixture f;
    f.signInWithoutWindow();
    QVERIFY(f.shell.FormCreate());
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTRY_COMPARE(f.shell.firstShowMarker(), QStringLiteral("1"));
    QSystemTrayIcon* icon = f.window.trayIcon();
    QTRY_VERIFY_WITH_TIMEOUT(inTrayPanel(icon), 10000);
    f.log.clear();

    f.window.showMinimized();
    QTRY_VERIFY(!f.window.isVisible());

    // A left click on the icon, through the X server.
    const QPoint centre = icon->geometry().center();
    QVERIFY2(m_session.xdotool({"mousemove", QString::number(centre.x()),
                                QString::number(centre.y()), "click", "1"}),
             qPrintable(m_session.error()));
    QTRY_VERIFY_WITH_TIMEOUT(f.window.isVisible(), 10000);
    QVERIFY(!f.window.isMinimized());
    // Restoring is not a first show.
    QVERIFY(!f.window.timers().mainshow->isActive());
    QVERIFY(f.log.isEmpty());
}

void ShellX11Test::refusedCloseHidesToTray() {
    if (!needTray())
        return;
    ShellFixture f;
    f.signInWithoutWindow();
    QVERIFY(f.shell.FormCreate());
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.connection().connected = true;
    f.boxes.answers.enqueue(MessageBoxes::Answer::No);

    QVERIFY(!f.window.close());

    QTRY_VERIFY(!f.window.isVisible());
    QVERIFY(f.window.trayIcon()->isVisible());
    QVERIFY(f.exitCodes.isEmpty());
    QCOMPARE(f.boxes.shown.size(), 1);
}

void ShellX11Test::balloonShowsTitleAndText() {
    if (!needTray())
        return;
    ShellFixture f;
    f.signInWithoutWindow();
    QVERIFY(f.shell.FormCreate());
    QTRY_VERIFY_WITH_TIMEOUT(inTrayPanel(f.window.trayIcon()), 10000);

    f.shell.tray().showBalloon(QStringLiteral("Vantor v6.0"), QStringLiteral("已连接"));

    // The notification area of X11 has no balloons of its own: Qt shows its balloon window.
    const auto balloonTexts = [] {
        QStringList texts;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible() || top->windowType() != Qt::ToolTip)
                continue;
            for (const QLabel* label : top->findChildren<QLabel*>())
                texts.append(label->text());
        }
        return texts;
    };
    QTRY_VERIFY_WITH_TIMEOUT(balloonTexts().contains(QStringLiteral("已连接")), 10000);
    QVERIFY(balloonTexts().contains(QStringLiteral("Vantor v6.0")));
}

int main(int argc, char** argv) {
    return runOnPrivateXServer<ShellX11Test>(argc, argv);
}

#include "tst_shell_x11.moc"
