// The main window's life offscreen: the subsystems that own its steps, the sign-in gate, the
// first-show steps, the close request and the close sequence with its exit code, the hotkey with
// its atoms, and the tray menu.
#include "app/connection_subsystem.h"
#include "app/shell_subsystems.h"
#include "gui/shell_fixture.h"
#include "netconf/network_configuration.h"
#include "platform/linux/system/proc_process_table.h"
#include "support/fake_ip_tables.h"
#include "support/recording_service_control.h"
#include "support/registry_store.h"
#include "support/scripted_dialup.h"
#include "vpn/connection_controller.h"
#include "windows/web_pane.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

using namespace vantor;

namespace {

// The close steps in the order in which the fixture's log has to show them. It mixes steps that
// subsystems own with steps the shell does itself, such as disableTrayIcon, and ends with exit.
// Tests remove from it what their case skips, so a new close step has to be added here at its
// right place.
const QStringList allCloseSteps = {
    "storeLastAreaAndLine", "releaseHotkey",           "stopBatchTest",
    "removeRoutes",         "closePreviousConnection", "disableTrayIcon",
    "deleteRouteFiles",     "destroyDialupComponents", "exit"};

// The steps of the delayed first show when nothing fails. selectFirstArea is missing because it
// runs only as a fallback after a failed rebuildAreaBar; firstShowSteps_data inserts it.
const QStringList firstShowStepNames = {
    "rebuildAreaBar", "clickRestoredArea", "deriveCheckKeys", "routingModeChanged",
    "linelabel",      "navigatePages",     "rememberLocalDns"};

// Works on its own copy and keeps the order of the rest, so the constants above stay as they are.
// A name that is not in the list changes nothing.
QStringList without(QStringList list, const QStringList& removed) {
    for (const QString& name : removed)
        list.removeAll(name);
    return list;
}

// Creates the file with one line in it. A failed QVERIFY returns from this helper only; the test
// that called it is marked as failed but goes on running.
void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("route delete 0.0.0.0\r\n");
}

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    int shows = 0;
    // Returns false so that the event goes on to the widget, which behaves as if nobody were
    // counting.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

// The machine's parts of the program's subsystems: the processes of /proc, IP tables and a service
// manager held in memory.
struct ProgramParts {
    // netconf works on the fixture's registry, so the shell and the network configuration see the
    // same keys. tables has to stay declared above netconf, which takes a reference to it while it
    // is being built.
    explicit ProgramParts(ShellFixture& f) : netconf(tables, f.registry) {}
    SubsystemParts parts() { return {nullptr, netconf, processes, services, &dialup}; }
    vantor::test::FakeIpTables tables;
    NetworkConfiguration netconf;
    ProcProcessTable processes;
    vantor::test::RecordingServiceControl services;
    vantor::test::ScriptedDialup dialup;
};

} // namespace

// The tests read three records of the fixture. log holds the name of each step the shell reached,
// ran holds the steps whose owner's body completed, and exitCodes holds the calls that would have
// ended the process. A step that fails or has no owner thus shows in log but not in ran.
class ShellLifecycleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyStepHasAnOwner_data();
    void everyStepHasAnOwner();
    void programSubsystemsRunEveryStep();
    void aStepHasOneOwner();
    void hiddenL2tpCommandAsksFirst();
    void closeSequence_data();
    void closeSequence();
    void closeWhileConnected_data();
    void closeWhileConnected();
    void exitFromTrayMenu_data();
    void exitFromTrayMenu();
    void signInClosedEndsTheProgram();
    void signedInCreationEnablesTheTray();
    void firstShowRunsOnce();
    void trayMovesAreNoFirstShow_data();
    void trayMovesAreNoFirstShow();
    void firstShowSteps_data();
    void firstShowSteps();
    void linelabelPerLanguage_data();
    void linelabelPerLanguage();
    void hotkeyAtoms_data();
    void hotkeyAtoms();
    void hotkeyPressClicksHiddenItem();
    void aboutFromTrayMenu();
};

// One row for each step with the subsystem that has to own it. The row takes the name of the step,
// so a failure names the step directly.
void ShellLifecycleTest::everyStepHasAnOwner_data() {
    QTest::addColumn<ShellStep>("step");
    QTest::addColumn<QString>("owner");
    const QString catalogue = "catalogue";
    const QString netconf = "network configuration";
    const QString connection = "connection";
    const QString accounts = "accounts and settings";
    const QList<std::pair<ShellStep, QString>> owners = {
        {ShellStep::LoadIpHelper, netconf},
        {ShellStep::CreateDialupComponents, connection},
        {ShellStep::PrepareLineTree, catalogue},
        {ShellStep::ReserveRoutes, netconf},
        {ShellStep::RebuildAreaBar, catalogue},
        {ShellStep::SelectFirstArea, catalogue},
        {ShellStep::ClickRestoredArea, catalogue},
        {ShellStep::RoutingModeChanged, netconf},
        {ShellStep::RememberLocalDns, netconf},
        {ShellStep::StoreLastAreaAndLine, catalogue},
        {ShellStep::StopBatchTest, catalogue},
        {ShellStep::RemoveRoutes, netconf},
        {ShellStep::ClosePreviousConnection, connection},
        {ShellStep::DestroyDialupComponents, connection},
        {ShellStep::Disconnect, connection},
        {ShellStep::CreateSettingsWindow, accounts},
        {ShellStep::OpenSettings, accounts},
        {ShellStep::OpenRegistration, accounts},
        {ShellStep::OpenTopUp, accounts},
        {ShellStep::OpenPasswordChange, accounts},
    };
    // Without this comparison a step added to the enumeration would simply not be tested.
    QCOMPARE(owners.size(), shellStepCount); // a new step needs its row here
    for (const auto& [step, owner] : owners)
        QTest::newRow(shellStepName(step).data()) << step << owner;
}

void ShellLifecycleTest::everyStepHasAnOwner() {
    QFETCH(ShellStep, step);
    QFETCH(QString, owner);
    ShellFixture f;
    ProgramParts parts(f);
    // Does the declarations for the whole program; the checks below only read the table that it
    // filled.
    createSubsystems(f.shell, f.context, parts.parts());

    QCOMPARE(f.shell.steps().ownerOf(step), owner);
    // The connection is built once the subsystems it asks exist.
    const auto* connection = f.shell.findChild<ConnectionSubsystem*>();
    // Found through the QObject tree, so this also shows that the subsystem is a child of the
    // shell.
    QVERIFY(connection);
    QVERIFY(const_cast<ConnectionSubsystem*>(connection)->controller());
    // A step has a body exactly when it has an owner; a name without a body would let a step do
    // nothing unnoticed.
    QCOMPARE(f.shell.steps().body(step) != nullptr, !owner.isEmpty());
    // The record of the connection has to be there before any connection is made, and it starts as
    // not connected.
    QVERIFY(f.shell.steps().connection());
    QVERIFY(!f.shell.connected());
}

void ShellLifecycleTest::programSubsystemsRunEveryStep() {
    ShellFixture f;
    ProgramParts parts(f);
    createSubsystems(f.shell, f.context, parts.parts());
    // Replaces the sign-in gate. With the real one FormCreate would wait for a user at the sign-in
    // window.
    f.signInWithoutWindow();
    // A step of creation, first show, close or the menus without an owner fails the test.
    QTest::failOnWarning(QRegularExpression("has no owner|no subsystem owns"));

    // The handlers are called directly in the order of a real run: creation, show, the timer of
    // the first show, then the tray menu's exit item. Calling mainshowTimer() by hand saves the
    // wait for the timer.
    QVERIFY(f.shell.FormCreate());
    f.shell.FormShow();
    f.shell.mainshowTimer();
    f.window.menus().N7->trigger();

    // A single entry shows that the process would have ended once, with the code 0.
    QCOMPARE(f.exitCodes, QList<int>{0});
    QVERIFY(f.log.contains("rebuildAreaBar"));
    QVERIFY(f.log.contains("rememberLocalDns"));
    QCOMPARE(f.log.last(), QStringLiteral("exit"));
}

void ShellLifecycleTest::aStepHasOneOwner() {
    ShellStepTable table;
    int ran = 0;
    QVERIFY(table.declare(ShellStep::RemoveRoutes, "network configuration", [&ran] { ran = 1; }));
    // The expected message has to be announced before the call that causes it. If the message does
    // not come, the test fails, so this line is a check too.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("removeRoutes.*declared again"));
    // The second declaration is refused and changes nothing: the owner stays, and running the body
    // sets ran to 1, not to 2.
    QVERIFY(!table.declare(ShellStep::RemoveRoutes, "connection", [&ran] { ran = 2; }));
    QCOMPARE(table.ownerOf(ShellStep::RemoveRoutes), QStringLiteral("network configuration"));
    (*table.body(ShellStep::RemoveRoutes))();
    QCOMPARE(ran, 1);
    // unowned() names the steps without an owner, and also the connection record as long as nobody
    // has supplied it.
    QVERIFY(table.unowned().contains("closePreviousConnection"));
    QVERIFY(!table.unowned().contains("removeRoutes"));
    QVERIFY(table.unowned().contains("connection record"));
}

void ShellLifecycleTest::hiddenL2tpCommandAsksFirst() {
    ShellFixture f;
    ProgramParts parts(f);
    createSubsystems(f.shell, f.context, parts.parts());
    f.state.title = QStringLiteral("ZO Videzav Ererir v6.0");
    f.language.setIndex(Language::English);
    // The answer is queued before the command is triggered, because the box is answered inside
    // trigger().
    f.boxes.answers.enqueue(MessageBoxes::Answer::No);
    QAction* L2TPQ1 = f.window.menus().L2TPQ1;
    // The item is hidden in the menu, yet triggering it still runs its handler.
    QVERIFY(!L2TPQ1->isVisible());

    L2TPQ1->trigger();

    QCOMPARE(f.boxes.shown.size(), 1);
    const ShownMessageBox& box = f.boxes.shown.first();
    QCOMPARE(box.parent.data(), &f.window);
    QCOMPARE(box.icon, MessageBoxes::Icon::Question);
    QCOMPARE(box.buttons, MessageBoxes::Buttons::YesNo);
    QCOMPARE(box.caption, QStringLiteral("ZO Videzav Ererir v6.0"));
    QCOMPARE(box.text, QStringLiteral("Will force L2TP settings ?"));
    // After a No nothing has reached the service control; a change made before the question would
    // have left a request here.
    QVERIFY(parts.services.requests.isEmpty());
}

void ShellLifecycleTest::closeSequence_data() {
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("hotkeySet");
    QTest::addColumn<bool>("stepsFail");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("stepsRan");
    // The part of the close steps that gets an owner in this test, in the order of the close. It
    // is what ran has to hold when these steps succeed.
    const QStringList subsystemSteps = {"storeLastAreaAndLine", "stopBatchTest", "removeRoutes",
                                        "closePreviousConnection", "destroyDialupComponents"};
    QTest::newRow("signed in, hotkey set")
        << true << true << false << allCloseSteps << subsystemSteps;
    QTest::newRow("signed in, no hotkey: nothing released")
        << true << false << false << without(allCloseSteps, {"releaseHotkey"}) << subsystemSteps;
    // Leaves two names out of the log, because neither a sign-in nor a hotkey came before. Storing
    // the area and line is the only owned step that depends on the sign-in.
    QTest::newRow("not signed in: last area and line not stored")
        << false << false << false
        << without(allCloseSteps, {"storeLastAreaAndLine", "releaseHotkey"})
        << without(subsystemSteps, {"storeLastAreaAndLine"});
    // The log is the same as in the first row while ran is empty: a failing step does not keep the
    // later ones, exit included, from being reached.
    QTest::newRow("every step fails: the close still ends the process")
        << true << true << true << allCloseSteps << QStringList();
}

void ShellLifecycleTest::closeSequence() {
    QFETCH(bool, signedIn);
    QFETCH(bool, hotkeySet);
    QFETCH(bool, stepsFail);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, stepsRan);

    ShellFixture f;
    // With stepsFail set the same five steps are owned, but their bodies fail.
    f.own({ShellStep::StoreLastAreaAndLine, ShellStep::StopBatchTest, ShellStep::RemoveRoutes,
           ShellStep::ClosePreviousConnection, ShellStep::DestroyDialupComponents},
          stepsFail);
    if (signedIn)
        f.signInWithoutWindow();
    else
        f.shell.setSignIn([](ShellContext&, Tfrmmain*) { return false; });
    // FormCreate is not called in this test, so the gate never runs and its result has to be set
    // by hand.
    f.context.results.signedIn = signedIn;
    if (hotkeySet)
        f.shell.hotkey().SetHotKeyClick(VirtualKey::F6);
    const QString folder = f.folder.path();
    // Two files the close has to delete and one it has to leave. route.txt guards against a
    // clean-up that takes everything with that name.
    touch(folder + "/delroute.bat");
    touch(folder + "/route.bat");
    touch(folder + "/route.txt");
    f.window.trayIcon()->show();

    // With no connection the close is allowed without a question; the empty list of boxes at the
    // end confirms it.
    QVERIFY(f.shell.FormCloseQuery());
    f.shell.FormClose();

    QCOMPARE(f.log, steps);
    QCOMPARE(f.ran, stepsRan);
    QCOMPARE(f.exitCodes, QList<int>{0});
    QVERIFY(!f.window.trayIcon()->isVisible());
    QVERIFY(!QFile::exists(folder + "/delroute.bat"));
    QVERIFY(!QFile::exists(folder + "/route.bat"));
    QVERIFY(QFile::exists(folder + "/route.txt"));
    if (hotkeySet) {
        // The atom table was empty before, so the hotkey got the id 0. The release has to treat 0
        // as a valid id and not as a missing one.
        QCOMPARE(f.recordingHotkey.unregistered, QList<int>{0});
        // Atom 0 means not found: the name has left the table together with the registration.
        QCOMPARE(f.atoms.findAtom("MyHotKey"), AtomTable::Atom(0));
    } else {
        QVERIFY(f.recordingHotkey.unregistered.isEmpty());
    }
    QVERIFY(f.boxes.shown.isEmpty());
}

void ShellLifecycleTest::closeWhileConnected_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<MessageBoxes::Answer>("answer");
    QTest::addColumn<QString>("text");
    const QString chinese = "VPN正在连接,关闭将断开VPN连接,您确定要关闭吗";
    QTest::newRow("Simplified, Yes")
        << int(Language::Simplified) << MessageBoxes::Answer::Yes << chinese;
    // A program whose language was never switched asks in the same words as Simplified.
    QTest::newRow("before any switch, No")
        << int(Language::Initial) << MessageBoxes::Answer::No << chinese;
    QTest::newRow("English, Yes") << int(Language::English) << MessageBoxes::Answer::Yes
                                  << "Network is connected, are you sure you want to close it?";
    QTest::newRow("English, No") << int(Language::English) << MessageBoxes::Answer::No
                                 << "Network is connected, are you sure you want to close it?";
    // From `opencc -c s2t`.
    QTest::newRow("Traditional, No") << int(Language::Traditional) << MessageBoxes::Answer::No
                                     << "VPN正在連接,關閉將斷開VPN連接,您確定要關閉嗎";
}

void ShellLifecycleTest::closeWhileConnected() {
    QFETCH(int, language);
    QFETCH(MessageBoxes::Answer, answer);
    QFETCH(QString, text);

    ShellFixture f;
    f.signInWithoutWindow();
    f.language.setIndex(language);
    f.state.title = QStringLiteral("ZO Videzav Ererir v6.0");
    // The only step with an owner here, so ran can hold at most this one name, while the log still
    // shows the whole close.
    f.own({ShellStep::ClosePreviousConnection});
    QVERIFY(f.shell.FormCreate());
    f.window.show();
    // The close below has to reach a window that is really on the screen, as it does for a user.
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    // Set after the creation and the show, so only the close finds a connection.
    f.connection().connected = true;
    f.boxes.answers.enqueue(answer);
    // Drops the entries of the creation and the show, so that the log starts with the close.
    f.log.clear();

    // The window system's close, as the title bar's close button sends it.
    const bool closed = f.window.close();

    QCOMPARE(f.boxes.shown.size(), 1);
    const ShownMessageBox& box = f.boxes.shown.first();
    QCOMPARE(box.parent.data(), &f.window);
    QCOMPARE(box.icon, MessageBoxes::Icon::Question);
    QCOMPARE(box.buttons, MessageBoxes::Buttons::YesNo);
    QCOMPARE(box.caption, QStringLiteral("ZO Videzav Ererir v6.0"));
    QCOMPARE(box.text, text);
    if (answer == MessageBoxes::Answer::Yes) {
        QVERIFY(closed);
        // No hotkey was set in this test, so its release is not among the steps.
        QCOMPARE(f.log, without(allCloseSteps, {"releaseHotkey"}));
        QCOMPARE(f.ran, QStringList{"closePreviousConnection"});
        QCOMPARE(f.exitCodes, QList<int>{0});
    } else {
        // Still running, connected, and out of the way (to the tray where there is one).
        QVERIFY(!closed);
        QVERIFY(f.log.isEmpty());
        QVERIFY(f.ran.isEmpty());
        QVERIFY(f.exitCodes.isEmpty());
        QVERIFY(f.window.isMinimized());
        QVERIFY(f.window.trayIcon()->isVisible());
    }
}

void ShellLifecycleTest::exitFromTrayMenu_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("steps");
    const QStringList closeSteps = without(allCloseSteps, {"releaseHotkey"});
    // The disconnect stands before the whole close sequence. By the time the close is checked the
    // connection is down, so the question of closeWhileConnected does not come up.
    QTest::newRow("connected: disconnects, then closes without asking")
        << true << (QStringList{"disconnect"} + closeSteps);
    QTest::newRow("not connected: closes") << false << closeSteps;
}

void ShellLifecycleTest::exitFromTrayMenu() {
    QFETCH(bool, connected);
    QFETCH(QStringList, steps);

    ShellFixture f;
    f.signInWithoutWindow();
    // The disconnect procedure leaves the link down.
    f.own(ShellStep::Disconnect, [&f] { f.connection().connected = false; });
    QVERIFY(f.shell.FormCreate());
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.connection().connected = connected;
    f.log.clear();

    f.window.menus().N7->trigger();

    QCOMPARE(f.log, steps);
    // No box in either row: the exit item asks nothing, unlike the close button while connected.
    QVERIFY(f.boxes.shown.isEmpty());
    QCOMPARE(f.exitCodes, QList<int>{0});
}

void ShellLifecycleTest::signInClosedEndsTheProgram() {
    ShellFixture f; // the real sign-in window and flow
    f.own({ShellStep::StoreLastAreaAndLine});
    ShowCounter mainShows;
    // Installed before FormCreate, so a main window that flashed up even briefly behind the
    // sign-in would be counted.
    f.window.installEventFilter(&mainShows);
    bool signInShown = false;
    // Close the sign-in window as the user does, with its close button.
    QTimer closer;
    // FormCreate does not return while the sign-in window is open, so the click has to come from a
    // timer that runs in that window's event loop. It looks every 50 ms until the window is there.
    closer.setInterval(50);
    connect(&closer, &QTimer::timeout, &closer, [&signInShown] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // The window is found by its object name among the top-level widgets, since the test
            // holds no pointer to it. The flag set below proves that it really appeared and that
            // FormCreate did not fail for another reason.
            if (top->objectName() == "frmlogin" && top->isVisible()) {
                signInShown = true;
                top->findChild<QPushButton*>("btn_exit")->click();
            }
        }
    });
    // Has to start before FormCreate; after it the test would wait for ever.
    closer.start();

    QVERIFY(!f.shell.FormCreate());
    closer.stop();

    QVERIFY(signInShown);
    QCOMPARE(f.exitCodes, QList<int>{0});
    // The creation goes on to createDialupComponents after the refused sign-in and then turns
    // straight into the close. The tray icon, the line tree and the settings window are not
    // reached.
    QCOMPARE(f.log, (QStringList{"loadIpHelper", "caption", "signIn", "createDialupComponents"} +
                     without(allCloseSteps, {"storeLastAreaAndLine", "releaseHotkey"})));
    // The one owned step is StoreLastAreaAndLine, and without a sign-in it must not run, or it
    // would overwrite the stored place with nothing chosen.
    QVERIFY(f.ran.isEmpty());
    QCOMPARE(mainShows.shows, 0);
    QVERIFY(!f.window.trayIcon()->isVisible());
    // The last area and line of the machine's hive stay as they were: absent.
    QVERIFY(!f.registry.keyExists(RegistryRoot::LocalMachine, "SOFTWARE\\vantorpub"));
}

void ShellLifecycleTest::signedInCreationEnablesTheTray() {
    ShellFixture f;
    f.signInWithoutWindow();
    f.state.title = QStringLiteral("ZO Videzav Ererir v6.0");
    f.own({ShellStep::LoadIpHelper, ShellStep::CreateDialupComponents, ShellStep::PrepareLineTree,
           ShellStep::ReserveRoutes, ShellStep::CreateSettingsWindow});

    QVERIFY(f.shell.FormCreate());

    // The tray icon comes only after the sign-in and before the line tree is prepared. The log
    // also has the shell's own steps, such as caption and hintTiming; the five of ran are those
    // given an owner above.
    QCOMPARE(f.log, (QStringList{"loadIpHelper", "caption", "signIn", "createDialupComponents",
                                 "enableTrayIcon", "prepareLineTree", "reserveRoutes",
                                 "createSettingsWindow", "hintTiming"}));
    QCOMPARE(f.ran, (QStringList{"loadIpHelper", "createDialupComponents", "prepareLineTree",
                                 "reserveRoutes", "createSettingsWindow"}));
    QCOMPARE(f.window.windowTitle(), QStringLiteral("ZO Videzav Ererir v6.0"));
    QVERIFY(f.window.trayIcon()->isVisible());
    QCOMPARE(f.window.trayIcon()->toolTip(), QStringLiteral("ZO Videzav Ererir v6.0"));
    QVERIFY(!f.window.trayIcon()->icon().isNull());
    // hintTiming has set the delay of the tooltips to 0 for the whole application, so it is read
    // from the application's style and not from the window.
    QCOMPARE(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 0);
    QVERIFY(f.exitCodes.isEmpty());
}

void ShellLifecycleTest::firstShowRunsOnce() {
    ShellFixture f;
    f.signInWithoutWindow();
    f.own({ShellStep::RebuildAreaBar});
    QVERIFY(f.shell.FormCreate());
    QTimer* mainshow = f.window.timers().mainshow;
    // The creation alone must not start the timer; only the show does.
    QVERIFY(!mainshow->isActive());
    f.log.clear();

    f.window.show();
    // The marker goes from "2", first show under way, to "1", first show done. The timer waits
    // 1000 ms between the two, so the window is visible before the longer steps begin.
    QCOMPARE(f.shell.firstShowMarker(), QStringLiteral("2"));
    QVERIFY(mainshow->isActive());
    QCOMPARE(mainshow->interval(), 1000);
    // Waits with the event loop running, so that the timer can fire.
    QTRY_COMPARE(f.shell.firstShowMarker(), QStringLiteral("1"));
    QVERIFY(!mainshow->isActive());
    QCOMPARE(f.log, QStringList{"FormShow"} + firstShowStepNames);
    // Only one of the steps has an owner here, so only that one is recorded as run although the
    // log holds them all.
    QCOMPARE(f.ran, QStringList{"rebuildAreaBar"});
    // The keys of the check code, from the keys of the sign-in.
    const CheckKeys expected = deriveCheckKeys(
        f.context.results.keys.nameKey, f.context.results.keys.passwordKey, f.settings.protocol);
    QCOMPARE(f.context.results.checkKeys.firstKey, expected.firstKey);
    QCOMPARE(f.context.results.checkKeys.secondKey, expected.secondKey);
    QCOMPARE(f.context.results.checkKeys.firstKey.size(), 32);

    // Minimised and restored any number of times: no second first show.
    for (int i = 0; i < 2; ++i) {
        // Adds the minimised flag to the present state, so a maximised window would keep that flag
        // for its return.
        f.window.setWindowState(f.window.windowState() | Qt::WindowMinimized);
        QCoreApplication::processEvents();
        f.window.menus().N9->trigger();
        QVERIFY(f.window.isVisible());
        QVERIFY(!f.window.isMinimized());
        QVERIFY(!mainshow->isActive());
        QCOMPARE(f.shell.firstShowMarker(), QStringLiteral("1"));
    }
    // A click on the tray icon is the other way back. It gets the same check as the menu item N9:
    // no timer, no step run again.
    Q_EMIT f.window.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!mainshow->isActive());
    QCOMPARE(f.ran, QStringList{"rebuildAreaBar"});
    QCOMPARE(f.log, QStringList{"FormShow"} + firstShowStepNames);
}

void ShellLifecycleTest::trayMovesAreNoFirstShow_data() {
    // How the window leaves and comes back; with no notification area offscreen, the tray's
    // hiding is done by hand where the window would have gone there.
    QTest::addColumn<bool>("inTray");
    QTest::addColumn<QString>("away");
    QTest::addColumn<QString>("back");
    // The first column tells whether the window starts out hidden in the tray, the second how it
    // is sent away and the third how it is fetched back.
    QTest::newRow("minimised, tray menu") << false << "minimise"
                                          << "N9";
    QTest::newRow("minimised, tray click") << false << "minimise"
                                           << "click";
    QTest::newRow("connected layout's minimise in the tray") << true << "minimise"
                                                             << "N9";
    QTest::newRow("close refused while connected") << false << "refusedClose"
                                                   << "click";
    QTest::newRow("close refused in the tray") << true << "refusedClose"
                                               << "N9";
}

void ShellLifecycleTest::trayMovesAreNoFirstShow() {
    QFETCH(bool, inTray);
    QFETCH(QString, away);
    QFETCH(QString, back);
    ShellFixture f;
    f.signInWithoutWindow();
    f.own({ShellStep::RebuildAreaBar});
    QVERIFY(f.shell.FormCreate());
    f.window.show();
    // The first show has to be finished before the moves begin, or its own timer would still be
    // active and spoil the checks below.
    QTRY_COMPARE(f.shell.firstShowMarker(), QStringLiteral("1"));
    // A connection makes the close ask, which the rows with a refused close need.
    f.connection().connected = true;
    ShowCounter counter;
    // Installed after the first show, so only the returns are counted.
    f.window.installEventFilter(&counter);

    for (int round = 0; round < 2; ++round) {
        if (inTray) {
            f.shell.tray().minimizeToTray();
            f.window.hide();
        }
        if (away == QLatin1String("minimise")) {
            f.shell.tray().minimizeToTray();
        } else {
            // Queued in each round, since each refused close uses up one answer.
            f.boxes.answers.enqueue(MessageBoxes::Answer::No);
            QVERIFY(!f.window.close());
        }
        QCoreApplication::processEvents();
        // Minimised or hidden both count as away, as which of them happens depends on the row and
        // on the notification area.
        QVERIFY(f.window.isMinimized() || !f.window.isVisible());
        // A window in the tray is not shown on the way, not even minimised.
        if (inTray)
            QVERIFY(!f.window.isVisible());
        if (back == QLatin1String("N9"))
            f.window.menus().N9->trigger();
        else
            Q_EMIT f.window.trayIcon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(f.window.isVisible());
        QVERIFY(!f.window.isMinimized());
    }
    // Two rounds with at least one show each. This proves that show events did arrive, so the
    // unchanged marker and the single FormShow in the log mean that the repeats were recognised
    // and not that none came.
    QVERIFY(counter.shows >= 2);
    QVERIFY(!f.window.timers().mainshow->isActive());
    QCOMPARE(f.shell.firstShowMarker(), QStringLiteral("1"));
    QCOMPARE(f.log.count(QStringLiteral("FormShow")), 1);
    QCOMPARE(f.ran, QStringList{"rebuildAreaBar"});
    QVERIFY(f.exitCodes.isEmpty());
}

void ShellLifecycleTest::firstShowSteps_data() {
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("ran");
    QTest::newRow("every step succeeds") << QStringList() << firstShowStepNames
                                         << QStringList{"rebuildAreaBar", "clickRestoredArea",
                                                        "routingModeChanged", "rememberLocalDns"};
    QStringList withFallback = firstShowStepNames;
    // Index 1 is right behind rebuildAreaBar, so the fallback runs before clickRestoredArea, which
    // needs the areas to be there.
    withFallback.insert(1, "selectFirstArea");
    QTest::newRow("area bar fails: the first area instead")
        << QStringList{"rebuildAreaBar"} << withFallback
        << QStringList{"selectFirstArea", "clickRestoredArea", "routingModeChanged",
                       "rememberLocalDns"};
    // The failed steps are all in the log while ran is empty. The steps without an owner, such as
    // linelabel and navigatePages, are reached in the same places as before.
    QTest::newRow("every step fails: the later ones still run")
        << QStringList{"rebuildAreaBar", "selectFirstArea", "clickRestoredArea",
                       "routingModeChanged", "rememberLocalDns"}
        << withFallback << QStringList();
}

void ShellLifecycleTest::firstShowSteps() {
    QFETCH(QStringList, failing);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, ran);

    ShellFixture f;
    f.signInWithoutWindow();
    f.context.results.catalogueText = QStringLiteral("catalogue text");
    // The owner reads the sign-in's catalogue text when its step runs.
    QString catalogueGiven;
    // Wraps the usual body to look at the catalogue text at the moment the step runs. The text
    // must still be there then, and the check at the end shows that the owner saw it.
    f.own(ShellStep::RebuildAreaBar, [&] {
        catalogueGiven = f.context.results.catalogueText;
        // f.step() returns the body, failing or not, and the second pair of brackets calls it at
        // once.
        f.step("rebuildAreaBar", failing.contains("rebuildAreaBar"))();
    });
    for (const ShellStep step : {ShellStep::SelectFirstArea, ShellStep::ClickRestoredArea,
                                 ShellStep::RoutingModeChanged, ShellStep::RememberLocalDns}) {
        const QString name = shellStepName(step);
        f.own(step, f.step(name, failing.contains(name)));
    }
    QVERIFY(f.shell.FormCreate());
    // Called by hand, as is mainshowTimer() below, so the steps run without a visible window and
    // without waiting for the timer.
    f.shell.FormShow();
    // Removes the creation and FormShow, which leaves only the steps of the timer for the
    // comparison.
    f.log.clear();

    f.shell.mainshowTimer();

    QCOMPARE(f.log, steps);
    QCOMPARE(f.ran, ran);
    QCOMPARE(catalogueGiven, QStringLiteral("catalogue text"));
    QCOMPARE(f.shell.firstShowMarker(), QStringLiteral("1"));
    // The two pages of the main node, whatever failed before them.
    const MainControls& c = f.window.controls();
    QCOMPARE(c.web1->url(), QUrl("http://127.0.0.1:1/qzclient/maintop.htm"));
    QCOMPARE(c.web2->url(), QUrl("http://127.0.0.1:1/qzclient/news.htm"));
    // The keys are derived in each row, so a failed step before them does not leave the later code
    // without keys.
    QVERIFY(!f.context.results.checkKeys.firstKey.isEmpty());
}

void ShellLifecycleTest::linelabelPerLanguage_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("before any switch") << int(Language::Initial) << "当前节点：美国 01";
    QTest::newRow("Simplified") << int(Language::Simplified) << "当前节点：美国 01";
    // Only the words in front change with the language. The name of the line comes from the list
    // as it is, in Chinese even here.
    QTest::newRow("English") << int(Language::English) << "Line:美国 01";
    // From `opencc -c s2t`; the line's own name is not converted.
    QTest::newRow("Traditional") << int(Language::Traditional) << "當前節點：美国 01";
}

void ShellLifecycleTest::linelabelPerLanguage() {
    QFETCH(int, language);
    QFETCH(QString, text);
    ShellFixture f;
    f.signInWithoutWindow();
    f.language.setIndex(language);
    // The first item added to an empty combo box becomes the current one, so no selection is
    // needed for the label to find its line.
    f.window.controls().IPAddrTxt->addItem(QStringLiteral("美国 01"));
    QVERIFY(f.shell.FormCreate());
    f.shell.FormShow();
    f.shell.mainshowTimer();
    QCOMPARE(f.window.controls().linelabel->text(), text);
}

void ShellLifecycleTest::hotkeyAtoms_data() {
    QTest::addColumn<QStringList>("atomsBefore");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("usesAfterRelease");
    // The id is the distance of the atom from FirstAtom, so the first atom gives 0.
    QTest::newRow("fresh atom table: the first atom, id 0") << QStringList() << 0 << 0;
    // The two names before take the distances 0 and 1, so the hotkey's atom gets 2.
    QTest::newRow("other atoms before: id follows them")
        << QStringList{"OtherProgram", "Another"} << 2 << 0;
    // Names are compared without case, as global atoms are.
    QTest::newRow("name added by another user: its use stays")
        << QStringList{"Spare", "myhotkey"} << 1 << 1;
}

void ShellLifecycleTest::hotkeyAtoms() {
    QFETCH(QStringList, atomsBefore);
    QFETCH(int, id);
    QFETCH(int, usesAfterRelease);
    ShellFixture f;
    for (const QString& name : atomsBefore)
        f.atoms.addAtom(name);
    HotkeyController& hotkey = f.shell.hotkey();

    hotkey.SetHotKeyClick(VirtualKey::F6);

    // Turns the expected id back into an atom, so the table and the registered hotkey are checked
    // against the same number.
    const AtomTable::Atom atom = AtomTable::Atom(AtomTable::FirstAtom + id);
    QVERIFY(hotkey.isRegistered());
    QCOMPARE(int(hotkey.hotkeyId()), id);
    QCOMPARE(f.atoms.findAtom("MyHotKey"), atom);
    QCOMPARE(f.recordingHotkey.registered.size(), 1);
    QCOMPARE(f.recordingHotkey.registered.first().id, id);
    QCOMPARE(f.recordingHotkey.registered.first().virtualKey, VirtualKey::F6);

    hotkey.releaseHotkey();
    QCOMPARE(f.recordingHotkey.unregistered, QList<int>{id});
    QCOMPARE(f.atoms.useCount(atom), usesAfterRelease);
    QVERIFY(!hotkey.isRegistered());

    // A second release (the settings window, then the close) deletes nothing more.
    hotkey.releaseHotkey();
    QCOMPARE(f.recordingHotkey.unregistered, QList<int>{id});
    QCOMPARE(f.atoms.useCount(atom), usesAfterRelease);
}

void ShellLifecycleTest::hotkeyPressClicksHiddenItem() {
    ShellFixture f;
    QAction* onechangeline = f.window.menus().onechangeline;
    QVERIFY(!onechangeline->isVisible());
    // Watches the action itself, so the test does not depend on what the handler of the item does.
    QSignalSpy clicks(onechangeline, &QAction::triggered);
    f.shell.hotkey().SetHotKeyClick(VirtualKey::F12);

    // Whatever the id of the message.
    Q_EMIT f.recordingHotkey.pressed(int(f.shell.hotkey().hotkeyId()));
    // 4711 is no id the controller gave out, and it still triggers the item. Together with the
    // press above that makes two clicks.
    Q_EMIT f.recordingHotkey.pressed(4711);
    QCOMPARE(clicks.count(), 2);
}

void ShellLifecycleTest::aboutFromTrayMenu() {
    ShellFixture f;
    f.language.setIndex(Language::English);
    // Item N8 opens the box. No title is set in this test, so the text compared below is the one
    // the fixture starts with.
    f.window.menus().N8->trigger();
    QCOMPARE(f.boxes.shown.size(), 1);
    const ShownMessageBox& box = f.boxes.shown.first();
    QCOMPARE(box.parent.data(), &f.window);
    QCOMPARE(box.icon, MessageBoxes::Icon::None);
    // Only an OK button and no icon: this box informs and asks nothing, so no answer has to be
    // queued for it.
    QCOMPARE(box.buttons, MessageBoxes::Buttons::Ok);
    QCOMPARE(box.caption, QStringLiteral("About"));
    QCOMPARE(box.text, QStringLiteral("ZO Videzav Ererir v6.0"));
}

// Runs the slots in the order of their declaration under one QApplication. The moc output is
// included below because the class is declared in this .cpp file.
QTEST_MAIN(ShellLifecycleTest)
#include "tst_shell_lifecycle.moc"
