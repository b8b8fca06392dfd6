#include "app/shell_startup.h"

#include "app/main_window.h"
#include "app/main_window_shell.h"
#include "app/remote_control.h"
#include "app/shell_context.h"
#include "app/shell_log.h"
#include "app/shell_subsystems.h"
#include "app/sign_in_flow.h"

#include <QApplication>

namespace vantor {

int runStartup(ShellContext& context, const SubsystemParts& parts, DesktopTray* desktop) {
    // The process ends only through the main window's close sequence, never because the last
    // visible window went away (the sign-in window closes before the main window shows).
    QApplication::setQuitOnLastWindowClosed(false);

    Tfrmmain window(context.state.title);
    MainWindowShell shell(window, context);
    shell.tray().setDesktop(desktop);
    createSubsystems(shell, context, parts);
    // Listening before the sign-in: a second start during it brings the sign-in window up
    // instead of signing in twice.
    ControlServer control(remoteControlHandler(shell, context));
    QString controlError;
    if (!control.listen(controlSocketPath(), &controlError))
        qCWarning(lcShell) << "no control socket:" << controlError;
    if (!shell.FormCreate())
        return 0;

    applyStoredPreferencesAgain(context, &window);
    createHiddenWindows(context, shell);

    window.show();
    return QApplication::exec();
}

void createHiddenWindows(ShellContext&, MainWindowShell&) {}

} // namespace vantor
