// The client among a desktop's services, each a stand-in on a private session bus
// (helper_desktop_bus.cpp): the GlobalShortcuts portal binds the change-line key and its
// Activated changes the line; a tray host (StatusNotifierWatcher) that appears after the client
// started gets the item, whose icon follows the connection and whose click restores the window;
// where no tray shows the icon, the balloons reach the notification server.
#include "gui/shell_fixture.h"
#include "platform/linux/desktop/portal_hotkey.h"
#include "platform/linux/desktop/status_notifier_tray.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace vantor;

namespace {

// A session bus that only this test uses; its daemon ends with the test.
class PrivateSessionBus {
public:
    // Returns an empty string once the daemon has printed its address, otherwise the reason as
    // text. It has to run before the first use of QDBusConnection::sessionBus(), because Qt opens
    // that connection once from the environment and keeps it.
    QString start() {
        const QString config = m_folder.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + config;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
                                  "Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/"
                                  "busconfig.dtd\">\n"
                                  "<busconfig><type>session</type>"
                                  "<listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                  "</busconfig>\n")
                       .arg(m_folder.filePath(QStringLiteral("bus")))
                       .toUtf8());
        // Closing flushes the text to disk before the daemon reads it.
        file.close();
        // With --nofork the daemon stays the direct child of m_daemon, so terminate() in the
        // destructor reaches it. --print-address makes its first output line the sign that it
        // listens.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config,
                        QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        // Output may arrive in pieces, so this waits for a whole line. The inner wait also returns
        // false when the program could not be started or has ended.
        while (!m_daemon.canReadLine())
            if (!m_daemon.waitForReadyRead(10000))
                return QStringLiteral("dbus-daemon did not start: ") +
                       QString::fromLocal8Bit(m_daemon.readAllStandardError());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_daemon.readLine().trimmed());
        return {};
    }
    ~PrivateSessionBus() {
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }

private:
    // Declared before m_daemon and so destroyed after it: the folder with the socket goes only
    // once the process object is gone.
    QTemporaryDir m_folder;
    QProcess m_daemon;
};

// One stand-in, started for a case and ended with it.
class StandIn {
public:
    explicit StandIn(const QString& role) {
        // Error output goes straight to the test's own, which leaves standard output to
        // linesUntil().
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(HELPER_PATH), {role});
    }
    ~StandIn() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // True only if "ready" is the very first line: an earlier line or the timeout makes the list
    // non-empty.
    bool started() { return linesUntil(QStringLiteral("ready")).isEmpty(); }
    void tell(const QByteArray& command) { m_process.write(command + '\n'); }

    // The lines printed before `last`, while this process's event loop runs; a line saying so
    // ends the list when `last` does not come.
    QStringList linesUntil(const QString& last) {
        // Lines read here are consumed, `last` included, so each call continues where the previous
        // one stopped. An empty result therefore means that `last` was the next line.
        QStringList lines;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line == last)
                    return lines;
                lines << line;
            }
            // Waiting must not block: commands from tell() leave, and bus messages to this process
            // are handled, in the event loop that qWait() runs.
            QTest::qWait(10);
        }
        // The extra entry makes a comparison with the expected list fail and names the missing
        // line in the report.
        return lines << QStringLiteral("(\"%1\" never came)").arg(last);
    }

private:
    QProcess m_process;
};

} // namespace

class TestDesktopBus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(QDBusConnection::sessionBus().isConnected()); }

    void portalShortcutChangesLine() {
        StandIn portal(QStringLiteral("portal"));
        QVERIFY(portal.started());
        // Declared before the fixture, which gets the raw pointer, so the hotkey outlives it.
        const std::unique_ptr<PortalHotkey> hotkey =
            PortalHotkey::create(QDBusConnection::sessionBus());
        QVERIFY(hotkey);
        QCOMPARE(portal.linesUntil(QStringLiteral("Register vantor")), QStringList());

        ShellFixture fixture(hotkey.get());
        QSignalSpy changes(fixture.window.menus().onechangeline, &QAction::triggered);
        fixture.shell.hotkey().SetHotKeyClick(VirtualKey::F6);
        // The returned list is what came before the binding, so this checks the order as well:
        // first the session, then the shortcut.
        QCOMPARE(portal.linesUntil(QStringLiteral("BindShortcuts change-line F6")),
                 QStringList{QStringLiteral("CreateSession")});
        portal.tell("activate");
        QCOMPARE(portal.linesUntil(QStringLiteral("activated")), QStringList());
        QTRY_COMPARE(changes.count(), 1);

        // Released: the session goes, and a later activation changes nothing.
        fixture.shell.hotkey().releaseHotkey();
        QCOMPARE(portal.linesUntil(QStringLiteral("Close")), QStringList());
        portal.tell("activate");
        QCOMPARE(portal.linesUntil(QStringLiteral("no session to activate")), QStringList());

        // Another key binds afresh, with the portal's name of the key.
        fixture.shell.hotkey().SetHotKeyClick(VirtualKey::Home);
        QCOMPARE(portal.linesUntil(QStringLiteral("BindShortcuts change-line Home")),
                 QStringList{QStringLiteral("CreateSession")});
        portal.tell("activate");
        QCOMPARE(portal.linesUntil(QStringLiteral("activated")), QStringList());
        // Two, not three: the activation sent after the release added nothing to the count.
        QTRY_COMPARE(changes.count(), 2);
    }

    void noPortalNoShortcut() { QVERIFY(!PortalHotkey::create(QDBusConnection::sessionBus())); }

    void lateTrayHostGetsTheItem() {
        // Declared before the fixture whose tray gets its address, so it is destroyed later.
        StatusNotifierTray desktop(QDBusConnection::sessionBus());
        ShellFixture fixture;
        fixture.signInWithoutWindow();
        ConnectionRecord& record = fixture.connection();
        fixture.shell.tray().setDesktop(&desktop);
        QVERIFY(fixture.shell.FormCreate());
        QVERIFY(!fixture.window.isVisible());

        StandIn watcher(QStringLiteral("watcher"));
        QVERIFY(watcher.started());
        const QString caption = fixture.window.windowTitle();
        // An item line carries the icon name and then the title. The registration must be the one
        // line before it.
        QCOMPARE(watcher.linesUntil(QStringLiteral("item vantor-idle ") + caption),
                 QStringList{QStringLiteral("RegisterStatusNotifierItem named")});

        // The icon follows the connection.
        record.connected = true;
        QCOMPARE(watcher.linesUntil(QStringLiteral("item vantor-connected ") + caption),
                 QStringList());
        // Not connected while the connect button is disabled counts as dialing; enabling the
        // button again brings back idle.
        record.connected = false;
        fixture.window.controls().btn_conn->setEnabled(false);
        QCOMPARE(watcher.linesUntil(QStringLiteral("item vantor-dialing ") + caption),
                 QStringList());
        fixture.window.controls().btn_conn->setEnabled(true);
        QCOMPARE(watcher.linesUntil(QStringLiteral("item vantor-idle ") + caption), QStringList());

        // Its click is the tray click: the window comes back, without the first-show steps.
        watcher.tell("activate");
        QTRY_VERIFY(fixture.window.isVisible());
        QCOMPARE(fixture.shell.firstShowMarker(), QString());
    }

    void balloonsReachNotifications_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("dropped") << QStringLiteral("Status Info")
                                 << QStringLiteral("vpn is disconnected");
        QTest::newRow("dropped, Chinese")
            << QStringLiteral("断开提示") << QStringLiteral("已经断开连接");
        QTest::newRow("update") << QStringLiteral("Update Info")
                                << QStringLiteral("There have been updated version, the old "
                                                  "version may not be available, we strongly "
                                                  "recommend that you download the latest version");
    }
    // No watcher runs in this case, so no tray takes the icon and the balloon has to go the other
    // way, to the notification server.
    void balloonsReachNotifications() {
        QFETCH(QString, title);
        QFETCH(QString, text);
        StandIn server(QStringLiteral("notifications"));
        QVERIFY(server.started());
        StatusNotifierTray desktop(QDBusConnection::sessionBus());
        ShellFixture fixture;
        fixture.shell.tray().setDesktop(&desktop);
        fixture.shell.tray().enable(fixture.window.windowTitle());
        fixture.shell.tray().showBalloon(title, text);
        // Both values are filled in by one arg() call, so a percent sign in the title would not be
        // taken for a placeholder.
        QCOMPARE(server.linesUntil(QStringLiteral("Notify %1|%2|10000").arg(title, text)),
                 QStringList());
    }
};

// Written out instead of QTEST_MAIN because the bus must be up before QApplication exists, whose
// platform plugin may already connect to it. Being declared first, the bus is also stopped last,
// after the test and the application.
int main(int argc, char** argv) {
    PrivateSessionBus bus;
    if (const QString error = bus.start(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QApplication app(argc, argv);
    TestDesktopBus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_bus.moc"
