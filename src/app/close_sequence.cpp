// Closing the main window: the question while connected, then the close steps in their fixed
// order, which end the process with exit code 0.
#include "app/main_window.h"
#include "app/main_window_shell.h"
#include "app/shell_context.h"
#include "windows/message_box.h"

#include <QDir>
#include <QFile>

namespace vantor {

bool MainWindowShell::FormCloseQuery() {
    if (!connected())
        return true;
    const MessageBoxes::Answer answer = m_context.messages.show(
        &m_window, MessageBoxes::Icon::Question, MessageBoxes::Buttons::YesNo,
        m_context.state.title,
        m_context.language.pick(
            QStringLiteral("Network is connected, are you sure you want to close it?"),
            QStringLiteral("VPN正在连接,关闭将断开VPN连接,您确定要关闭吗")));
    return answer == MessageBoxes::Answer::Yes;
}

void MainWindowShell::FormClose() {
    if (m_context.results.signedIn)
        runStep(ShellStep::StoreLastAreaAndLine);
    if (m_hotkey.isRegistered())
        runStep("releaseHotkey", [this] { m_hotkey.releaseHotkey(); });
    runStep(ShellStep::StopBatchTest);
    runStep(ShellStep::RemoveRoutes);
    runStep(ShellStep::ClosePreviousConnection);
    runStep("disableTrayIcon", [this] { m_tray.disable(); });
    runStep("deleteRouteFiles", [this] { deleteRouteFiles(); });
    runStep(ShellStep::DestroyDialupComponents);
    log("exit");
    m_exit(0);
}

bool MainWindowShell::closeMainWindow() {
    if (!FormCloseQuery()) {
        m_tray.minimizeToTray();
        return false;
    }
    FormClose();
    return true;
}

void MainWindowShell::deleteRouteFiles() const {
    const QDir folder(m_programFolder);
    QFile::remove(folder.filePath(QStringLiteral("delroute.bat")));
    QFile::remove(folder.filePath(QStringLiteral("route.bat")));
}

} // namespace vantor
