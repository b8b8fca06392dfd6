#pragma once

#include "app/hotkey_controller.h"
#include "app/shell_step_table.h"
#include "app/shell_subsystem.h"
#include "app/tray_controller.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace vantor {

class ConnectionController;
class Tfrmmain;
struct ShellContext;

// The life of the main window: its creation with the sign-in gate, the first-show steps, the
// close request and the close sequence that ends the process, the tray icon, the hotkey and the
// menu commands of this shell. The window itself only holds the controls; the work of other
// subsystems is done by the subsystems the shell adopts, through the steps they declare.
class MainWindowShell : public QObject {
    Q_OBJECT

public:
    // Shows the sign-in window modally; true when the user signed in.
    using SignIn = std::function<bool(ShellContext&, Tfrmmain*)>;
    // Ends the process with the code; must not return in a real run.
    using ExitHook = std::function<void(int exitCode)>;
    // Receives the name of every step as it runs.
    using StepLog = std::function<void(const QString& step)>;

    MainWindowShell(Tfrmmain& window, ShellContext& context, QObject* parent = nullptr);
    ~MainWindowShell() override;

    // Takes ownership of the subsystem and records the steps it declares.
    template <class Subsystem> Subsystem& adopt(Subsystem* subsystem) {
        adoptSubsystem(subsystem);
        return *subsystem;
    }
    const ShellStepTable& steps() const { return m_steps; }
    // Whether the connection record says a link is up; false without a connection subsystem.
    bool connected() const;
    HotkeyController& hotkey() { return m_hotkey; }
    TrayController& tray() { return m_tray; }
    Tfrmmain& window() { return m_window; }
    // The connection the tray follows (its change cooldown); none until the connection has one.
    void setConnection(const ConnectionController* connection) { m_connection = connection; }

    // runSignIn unless replaced.
    void setSignIn(SignIn signIn) { m_signIn = std::move(signIn); }
    // Flushes the standard streams and calls std::_Exit unless replaced.
    void setExitHook(ExitHook exitHook) { m_exit = std::move(exitHook); }
    void setStepLog(StepLog log) { m_log = std::move(log); }
    // The folder of route.bat and delroute.bat; the program's folder unless replaced.
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }
    QString programFolder() const { return m_programFolder; }

    // `FormCreate`: the sign-in runs inside it. Without a sign-in the window is closed, which
    // ends the process; false is returned only when the exit hook came back.
    bool FormCreate();
    // `FormShow`: marks the first show and starts `mainshow`.
    void FormShow();
    // `mainshowTimer`: the first-show steps, once per show.
    void mainshowTimer();
    // `FormCloseQuery`: whether the window may close; asks while connected.
    bool FormCloseQuery();
    // `FormClose`: the close steps, ending the process.
    void FormClose();

    // Closing the window: FormCloseQuery, then FormClose when allowed. When refused the window
    // is minimised (to the tray) and false is returned.
    bool closeMainWindow();

    // "", "2" once shown, "1" once the first-show steps ran.
    QString firstShowMarker() const { return m_firstShowMarker; }

    // Menu commands.
    void N1Click(); // About box; N8 too
    void N7Click(); // exit: disconnects first while connected
    void N9Click(); // restore from the tray; a left click on the icon too

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adoptSubsystem(ShellSubsystem* subsystem);
    void connectMenus();
    // Logs the name and runs the step of its owner, catching what it raises. A step without an
    // owner is logged as such.
    void runStep(ShellStep step);
    // The shell's own steps: logs the name, runs it, catches what it raises.
    void runStep(const char* name, const std::function<void()>& step);
    // Runs the body; false when it raised.
    static bool runGuarded(QLatin1String name, const std::function<void()>& body);
    void log(const char* name) const;
    void rebuildAreaBar();
    void setLineLabel();
    void navigatePages();
    void deleteRouteFiles() const;
    // The tray icon follows the connection: the connection record and the connect controls
    // change in many places of a dial and a change of line, and none of them announces it.
    void followConnectionInTray();

    Tfrmmain& m_window;
    ShellContext& m_context;
    ShellStepTable m_steps;
    HotkeyController m_hotkey;
    TrayController m_tray;
    SignIn m_signIn;
    ExitHook m_exit;
    StepLog m_log;
    QString m_programFolder;
    QString m_firstShowMarker;
    QTimer m_trayFollow;
    const ConnectionController* m_connection = nullptr;
};

} // namespace vantor
