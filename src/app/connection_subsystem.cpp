#include "app/connection_subsystem.h"

#include "app/main_window.h"
#include "app/main_window_shell.h"
#include "app/shell_context.h"
#include "app/shell_log.h"
#include "app/shell_step_table.h"
#include "app/window_connection_services.h"
#include "app/window_connection_view.h"
#include "vpn/browser_cleanup.h"
#include "vpn/connection_controller.h"
#include "vpn/l2tp_preparation.h"
#include "windows/message_box.h"

#include <QAction>
#include <QLabel>
#include <QPalette>
#include <exception>

namespace vantor {

namespace {

L2tpPrompts promptsOf(ShellContext& context, Tfrmmain& window) {
    MessageBoxes& boxes = context.messages;
    const QString& title = context.state.title; // the title of the moment, set by the language
    return {[&boxes, &window, &title](L2tpPrompts::Icon icon, const QString& text) {
                boxes.show(&window,
                           icon == L2tpPrompts::Icon::Information ? MessageBoxes::Icon::Information
                                                                  : MessageBoxes::Icon::None,
                           MessageBoxes::Buttons::Ok, title, text);
            },
            [&boxes, &window, &title](const QString& text) {
                return boxes.show(&window, MessageBoxes::Icon::Question,
                                  MessageBoxes::Buttons::YesNo, title,
                                  text) == MessageBoxes::Answer::Yes;
            },
            [&window](const QString& text) {
                QLabel* status = window.controls().statuslabel;
                QPalette palette = status->palette();
                palette.setColor(QPalette::WindowText, Qt::red);
                status->setPalette(palette);
                status->setText(text);
            }};
}

} // namespace

ConnectionSubsystem::ConnectionSubsystem(ShellContext& context, Tfrmmain& window,
                                         ProcessTable& processes, ServiceControl& services,
                                         DialupPort* dialup)
    : ShellSubsystem(QStringLiteral("connection")), m_context(context), m_window(window),
      m_dialup(dialup),
      m_l2tp(std::make_unique<L2tpPreparation>(context.registry, processes, services,
                                               context.language, promptsOf(context, window))) {
    L2tpPreparation* l2tp = m_l2tp.get();
    connect(window.menus().L2TPQ1, &QAction::triggered, this, [l2tp] {
        try {
            l2tp->L2TPQ1Click();
        } catch (const std::exception& error) {
            qCWarning(lcShell) << "L2TPQ1Click failed:" << error.what();
        }
    });
}

ConnectionSubsystem::~ConnectionSubsystem() = default;

void ConnectionSubsystem::attach(CatalogueSubsystem& catalogue, NetworkConfiguration& netconf,
                                 MainWindowShell& shell) {
    if (!m_dialup) {
        qCWarning(lcShell) << "no dial-up port: connecting is not possible in this run";
        return;
    }
    m_cleanup =
        std::make_unique<BrowserCleanup>(m_context.settings.system.cookiesDir, nullptr, nullptr);
    m_connection = makeWindowConnection({m_context, m_window, *m_dialup, m_record, m_runtime,
                                         *m_l2tp, *m_cleanup, catalogue, netconf, shell,
                                         [this] {
                                             if (m_resetReminders)
                                                 m_resetReminders();
                                         }},
                                        this);
    shell.setConnection(m_connection.controller.get());
}

void ConnectionSubsystem::declareSteps(ShellStepTable& steps) {
    const QString owner = name();
    steps.declareConnection(owner, m_record);
    // The dial-up port lives for the whole run; the controller uses it from the first connect.
    steps.declare(ShellStep::CreateDialupComponents, owner, [] {});
    steps.declare(ShellStep::ClosePreviousConnection, owner, [this] {
        if (ConnectionController* controller = m_connection.controller.get())
            controller->closePreviousConnection();
    });
    steps.declare(ShellStep::DestroyDialupComponents, owner, [] {});
    steps.declare(ShellStep::Disconnect, owner, [this] {
        if (ConnectionController* controller = m_connection.controller.get())
            controller->btn_disconnClick();
        m_record.connected = false;
    });
}

} // namespace vantor
