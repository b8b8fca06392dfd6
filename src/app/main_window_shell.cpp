// Creation, show, tray, hotkey and menus of the main window's life. The first-show steps and the
// close sequence are in first_show_steps.cpp and close_sequence.cpp.
#include "app/main_window_shell.h"

#include "app/about_box.h"
#include "app/hint_timing.h"
#include "app/main_window.h"
#include "app/shell_context.h"
#include "app/shell_log.h"
#include "app/sign_in_flow.h"
#include "vpn/connection_controller.h"
#include "vpn/connection_record.h"

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>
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
    m_trayFollow.setInterval(250);
    connect(&m_trayFollow, &QTimer::timeout, this, &MainWindowShell::followConnectionInTray);
    connectMenus();
}

MainWindowShell::~MainWindowShell() {
    m_window.removeEventFilter(this);
}

void MainWindowShell::adoptSubsystem(ShellSubsystem* subsystem) {
    subsystem->setParent(this);
    subsystem->declareSteps(m_steps);
}

bool MainWindowShell::connected() const {
    const ConnectionRecord* record = m_steps.connection();
    return record && record->connected;
}

void MainWindowShell::connectMenus() {
    const MainMenus& m = m_window.menus();
    const auto command = [this](QAction* item, ShellStep step) {
        connect(item, &QAction::triggered, this, [this, step] { runStep(step); });
    };
    connect(m.N8, &QAction::triggered, this, &MainWindowShell::N1Click);
    connect(m.N7, &QAction::triggered, this, &MainWindowShell::N7Click);
    connect(m.N9, &QAction::triggered, this, &MainWindowShell::N9Click);
    command(m.N15, ShellStep::OpenSettings);
    command(m.N16, ShellStep::OpenSettings);
    command(m.N11, ShellStep::OpenRegistration);
    command(m.N3, ShellStep::OpenTopUp);
    command(m.N4, ShellStep::OpenPasswordChange);
}

void MainWindowShell::log(const char* name) const {
    if (m_log)
        m_log(QLatin1String(name));
}

bool MainWindowShell::runGuarded(QLatin1String name, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        qCWarning(lcShell) << "step" << name << "failed:" << error.what();
    } catch (...) {
        qCWarning(lcShell) << "step" << name << "failed";
    }
    return false;
}

void MainWindowShell::runStep(ShellStep step) {
    const QLatin1String name = shellStepName(step);
    if (m_log)
        m_log(name);
    if (const ShellStepTable::Body* body = m_steps.body(step))
        runGuarded(name, *body);
    else
        qCWarning(lcShell) << "step" << name << "has no owner: not done";
}

void MainWindowShell::runStep(const char* name, const std::function<void()>& step) {
    log(name);
    runGuarded(QLatin1String(name), step);
}

bool MainWindowShell::FormCreate() {
    for (const QString& step : m_steps.unowned())
        qCWarning(lcShell) << "no subsystem owns" << step;
    runStep(ShellStep::LoadIpHelper);
    log("caption");
    m_window.setWindowTitle(m_context.state.title);
    log("signIn");
    m_signIn(m_context, &m_window);
    runStep(ShellStep::CreateDialupComponents);
    if (!m_context.results.signedIn) {
        closeMainWindow();
        return false;
    }
    log("enableTrayIcon");
    m_tray.enable(m_window.windowTitle());
    m_trayFollow.start();
    runStep(ShellStep::PrepareLineTree);
    runStep(ShellStep::ReserveRoutes);
    runStep(ShellStep::CreateSettingsWindow);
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
        // Only the show of the program's start is the window's show. Qt sends Show events on
        // more occasions: the window manager mapping it again (spontaneous), a minimise of the
        // window in the tray, a restore from the tray. None of them runs the first-show steps
        // again, which would rebuild the area bar under a running change of line, take the
        // tunnel's route for the local gateway and the tunnel's DNS for the local servers.
        if (!event->spontaneous() && !m_tray.isMoving() && !m_window.isMinimized())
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
    if (connected())
        runStep(ShellStep::Disconnect);
    if (closeMainWindow())
        m_window.hide(); // reached only when the exit hook returns
}

void MainWindowShell::followConnectionInTray() {
    m_tray.setState(trayStateOf(connected(), m_window.controls().btn_conn->isEnabled(),
                                m_connection && m_connection->changeCoolingDown()));
}

void MainWindowShell::N9Click() {
    m_tray.restore();
}

} // namespace vantor
