#include "app/remote_control.h"

#include "app/main_window.h"
#include "app/main_window_shell.h"
#include "app/shell_context.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace vantor {

namespace {

void raiseModalWindow() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->show();
        modal->raise();
        modal->activateWindow();
    }
}

} // namespace

ControlServer::Handler remoteControlHandler(MainWindowShell& shell, ShellContext& context) {
    return [&shell, &context](ControlCommand command) -> QString {
        // Until its first show the main window is not the user's yet: restoring it then would
        // show it past the first-show steps.
        const bool signedIn = context.results.signedIn && !shell.firstShowMarker().isEmpty();
        if (!signedIn && command != ControlCommand::Show)
            return QStringLiteral("not signed in yet");
        MainWindowShell* target = &shell;
        QTimer::singleShot(0, target, [target, command, signedIn] {
            const MainControls& controls = target->window().controls();
            switch (command) {
            case ControlCommand::ChangeLine:
                target->hotkey().HotKeyDown();
                break;
            case ControlCommand::Connect:
                controls.btn_conn->click();
                break;
            case ControlCommand::Disconnect:
                controls.btn_disconn->click();
                break;
            case ControlCommand::Show:
                if (signedIn)
                    target->N9Click();
                else
                    raiseModalWindow();
                break;
            }
        });
        return {};
    };
}

} // namespace vantor
