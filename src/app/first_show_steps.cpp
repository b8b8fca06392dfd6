// The first-show steps, run on the tick of `mainshow` one second after the window is shown. Each
// step catches its own errors, so the later ones always run.
#include "app/main_window.h"
#include "app/main_window_shell.h"
#include "app/shell_context.h"
#include "app/shell_log.h"
#include "service/derived_keys.h"
#include "windows/web_pane.h"

#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <QUrl>

namespace vantor {

void MainWindowShell::mainshowTimer() {
    if (m_firstShowMarker == QLatin1String("2")) {
        rebuildAreaBar();
        runStep(ShellStep::ClickRestoredArea);
        runStep("deriveCheckKeys", [this] {
            const SignInKeys& keys = m_context.results.keys;
            m_context.results.checkKeys =
                deriveCheckKeys(keys.nameKey, keys.passwordKey, m_context.settings.protocol);
        });
        runStep(ShellStep::RoutingModeChanged);
        runStep("linelabel", [this] { setLineLabel(); });
        runStep("navigatePages", [this] { navigatePages(); });
        runStep(ShellStep::RememberLocalDns);
    }
    m_firstShowMarker = QStringLiteral("1");
    m_window.timers().mainshow->stop();
}

void MainWindowShell::rebuildAreaBar() {
    // An area bar that cannot be rebuilt falls back to the first area.
    const QLatin1String name = shellStepName(ShellStep::RebuildAreaBar);
    if (m_log)
        m_log(name);
    const ShellStepTable::Body* body = m_steps.body(ShellStep::RebuildAreaBar);
    if (!body) {
        qCWarning(lcShell) << "step" << name << "has no owner: not done";
        return;
    }
    if (!runGuarded(name, *body))
        runStep(ShellStep::SelectFirstArea);
}

void MainWindowShell::setLineLabel() {
    const MainControls& c = m_window.controls();
    c.linelabel->setText(
        m_context.language.pick(QStringLiteral("Line:"), QStringLiteral("当前节点：")) +
        c.IPAddrTxt->currentText());
}

void MainWindowShell::navigatePages() {
    const MainControls& c = m_window.controls();
    c.web1->navigate(QUrl(m_context.service.mainBannerPage()));
    c.web2->navigate(QUrl(m_context.service.newsPage()));
}

} // namespace vantor
