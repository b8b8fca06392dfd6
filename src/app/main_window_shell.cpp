// Creation, show, tray, hotkey and menus of the main window's life. The first-show steps and the
// close sequence are in first_show_steps.cpp and close_sequence.cpp.
#include "app/main_window_shell.h"

#include "app/about_box.h"
#include "app/hint_timing.h"
#include "app/main_window.h"
#include "app/shell_context.h"
#include "app/shell_log.h"
#include "app/sign_in_flow.h"

#include <QAction>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>

Q_LOGGING_CATEGORY(lcShell, "vantor.app.shell")

namespace vantor {

namespace {

void endProcess(int exitCode) {
    // Nothing else runs after this: no close handler of another window, no toolkit shut-down.
    // Registry writes are on disk already; only buffered output is left to flush.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace

MainWindowShell::MainWindowShell(Tfrmmain& window, ShellContext& context, QObject* parent)
    : QObject(parent), m_window(window), m_context(context),
      m_hotkey(context.hotkey, context.atoms, window.menus().onechangeline),
      m_tray(window, *window.trayIcon()), m_signIn(runSignIn), m_exit(endProcess),
      m_programFolder(QCoreApplication::applicationDirPath()) {
    m_window.installEventFilter(this);
    connect(m_window.timers().mainshow, &QTimer::timeout, this, &MainWindowShell::mainshowTimer);
    connect(&m_tray, &TrayController::clicked, this, &MainWindowShell::N9Click);
    connectMenus();
}

MainWindowShell::~MainWindowShell() {
    m_window.removeEventFilter(this);
}

void MainWindowShell::connectMenus() {
    const MainMenus& m = m_window.menus();
    const auto step = [this](QAction* item, std::function<void()> ShellSteps::*member,
                             const char* name) {
        connect(item, &QAction::triggered, this,
                [this, member, name] { runStep(name, m_steps.*member); });
    };
    connect(m.N8, &QAction::triggered, this, &MainWindowShell::N1Click);
    connect(m.N7, &QAction::triggered, this, &MainWindowShell::N7Click);
    connect(m.N9, &QAction::triggered, this, &MainWindowShell::N9Click);
    step(m.N15, &ShellSteps::openSettings, "openSettings");
    step(m.N16, &ShellSteps::openSettings, "openSettings");
    step(m.N11, &ShellSteps::openRegistration, "openRegistration");
    step(m.N3, &ShellSteps::openTopUp, "openTopUp");
    step(m.N4, &ShellSteps::openPasswordChange, "openPasswordChange");
}

void MainWindowShell::log(const char* name) const {
    if (m_log)
        m_log(QLatin1String(name));
}

void MainWindowShell::runStep(const char* name, const std::function<void()>& step) {
    log(name);
    if (!step)
        return;
    try {
        step();
    } catch (const std::exception& error) {
        qCWarning(lcShell) << "step" << name << "failed:" << error.what();
    } catch (...) {
        qCWarning(lcShell) << "step" << name << "failed";
    }
}

bool MainWindowShell::FormCreate() {
    runStep("loadIpHelper", m_steps.loadIpHelper);
    log("caption");
    m_window.setWindowTitle(m_context.state.title);
    log("signIn");
    m_signIn(m_context, &m_window);
    runStep("createDialupComponents", m_steps.createDialupComponents);
    if (!m_context.results.signedIn) {
        closeMainWindow();
        return false;
    }
    log("enableTrayIcon");
    m_tray.enable(m_window.windowTitle());
    runStep("prepareLineTree", m_steps.prepareLineTree);
    runStep("reserveRoutes", m_steps.reserveRoutes);
    log("hintTiming");
    applyHintTiming();
    return true;
}

void MainWindowShell::FormShow() {
    log("FormShow");
    m_firstShowMarker = QStringLiteral("2");
    m_window.timers().mainshow->start();
}

bool MainWindowShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &m_window)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // A restore from the tray, or the window manager mapping the window again, is not a
        // first show.
        if (!event->spontaneous() && !m_tray.isRestoring())
            FormShow();
        break;
    case QEvent::Close:
        event->setAccepted(closeMainWindow());
        return true;
    case QEvent::WindowStateChange:
        // Hidden after the state change has run its course.
        if (m_window.isMinimized())
            QTimer::singleShot(0, &m_tray, [this] { m_tray.hideToTray(); });
        break;
    default:
        break;
    }
    return false;
}

void MainWindowShell::N1Click() {
    showAboutBox(&m_window, m_context.messages, m_context.language);
}

void MainWindowShell::N7Click() {
    if (m_context.connected)
        runStep("disconnect", m_steps.disconnect);
    if (closeMainWindow())
        m_window.hide(); // reached only when the exit hook returns
}

void MainWindowShell::N9Click() {
    m_tray.restore();
}

} // namespace vantor
