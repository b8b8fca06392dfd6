#include "app/shell_startup.h"

#include "app/catalogue_wiring.h"
#include "app/main_window.h"
#include "app/main_window_shell.h"
#include "app/netconf_wiring.h"
#include "app/shell_context.h"
#include "app/sign_in_flow.h"

#include <QApplication>

namespace vantor {

int runStartup(ShellContext& context) {
    // The process ends only through the main window's close sequence, never because the last
    // visible window went away (the sign-in window closes before the main window shows).
    QApplication::setQuitOnLastWindowClosed(false);

    Tfrmmain window(context.state.title);
    MainWindowShell shell(window, context);
    wireCatalogue(context, shell);
    wireNetconf(context, shell);
    if (!shell.FormCreate())
        return 0;

    applyStoredPreferencesAgain(context, &window);
    createHiddenWindows(context, shell);

    window.show();
    return QApplication::exec();
}

void createHiddenWindows(ShellContext&, MainWindowShell&) {}

} // namespace vantor
