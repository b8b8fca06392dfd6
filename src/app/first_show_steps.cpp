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
#include <exception>

namespace vantor {

void MainWindowShell::mainshowTimer() {
    if (m_firstShowMarker == QLatin1String("2")) {
        rebuildAreaBar();
        runStep("clickRestoredArea", m_steps.clickRestoredArea);
        runStep("deriveCheckKeys", [this] {
            const SignInKeys& keys = m_context.results.keys;
            m_context.checkKeys =
                deriveCheckKeys(keys.nameKey, keys.passwordKey, m_context.settings.protocol);
        });
        runStep("routingModeChanged", m_steps.routingModeChanged);
        runStep("linelabel", [this] { setLineLabel(); });
        runStep("navigatePages", [this] { navigatePages(); });
        runStep("rememberLocalDns", m_steps.rememberLocalDns);
    }
    m_firstShowMarker = QStringLiteral("1");
    m_window.timers().mainshow->stop();
}

void MainWindowShell::rebuildAreaBar() {
    log("rebuildAreaBar");
    if (!m_steps.rebuildAreaBar)
        return;
    try {
        m_steps.rebuildAreaBar(m_context.results.catalogueText);
        return;
    } catch (const std::exception& error) {
        qCWarning(lcShell) << "area bar failed, taking the first area:" << error.what();
    } catch (...) {
        qCWarning(lcShell) << "area bar failed, taking the first area";
    }
    runStep("selectFirstArea", m_steps.selectFirstArea);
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
