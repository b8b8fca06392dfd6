#include "app/account_subsystem.h"

#include "app/connection_subsystem.h"
#include "app/hotkey_controller.h"
#include "app/main_window.h"
#include "app/main_window_shell.h"
#include "app/shell_context.h"
#include "app/shell_step_table.h"
#include "app/sign_in_flow.h"
#include "app/tray_controller.h"
#include "netconf/network_configuration.h"
#include "service/account_status_checks.h"
#include "support/global_hotkey.h"
#include "vpn/connection_controller.h"
#include "windows/account_window.h"
#include "windows/message_box.h"
#include "windows/settings_window.h"
#include "windows/window_openers.h"

#include <QLabel>
#include <QTimer>

namespace vantor {

namespace {

AccountStatusHooks statusHooks(ShellContext& context, MainWindowShell& shell,
                               ConnectionSubsystem& connection) {
    Tfrmmain* window = &shell.window();
    ConnectionRecord* record = &connection.record();
    AccountStatusHooks h;
    h.connection = [record] {
        return ReportedConnection{record->handle, record->entryName, record->serverAddress,
                                  record->connectionId, record->dialStartTime};
    };
    h.storeServerAddress = [record](const QString& address) { record->serverAddress = address; };
    h.account = [&context] {
        return ReportingAccount{context.results.user, context.results.password,
                                context.results.publicAddress, context.results.announcedVersion};
    };
    h.disconnect = [&connection] {
        if (ConnectionController* controller = connection.controller())
            controller->btn_disconnClick();
        connection.record().connected = false;
    };
    h.setStatusLabel = [window](const QString& text) {
        window->controls().statuslabel->setText(text);
    };
    h.messageBox = [&context, window](const QString& text) {
        context.messages.show(window, MessageBoxes::Icon::None, MessageBoxes::Buttons::Ok,
                              context.state.title, text);
    };
    TrayController* tray = &shell.tray();
    h.trayBalloon = [tray](const QString& title, const QString& text) {
        tray->showBalloon(title, text);
    };
    QTimer* vercheck = window->timers().vercheck;
    h.stopUpdateReminder = [vercheck] { vercheck->stop(); };
    return h;
}

} // namespace

AccountSubsystem::AccountSubsystem(ShellContext& context, MainWindowShell& shell,
                                   ConnectionSubsystem& connection, NetworkConfiguration& netconf,
                                   DialupPort* dialup)
    : ShellSubsystem(QStringLiteral("accounts and settings")), m_context(context), m_shell(shell) {
    m_accountWindows = std::make_unique<AccountWindowContext>(
        AccountWindowContext{context.language, context.state.title, context.messages,
                             context.service, context.opener, context.settings.pages.cardPurchase});
    HotkeyController* hotkey = &shell.hotkey();
    ConnectionRecord* record = &connection.record();
    SettingsWindowHooks hooks;
    hooks.setHotKey = [hotkey](quint16 key) { hotkey->SetHotKeyClick(key); };
    hooks.releaseHotkey = [hotkey] { hotkey->releaseHotkey(); };
    GlobalHotkey* keys = &context.hotkey;
    hooks.hotkeyAvailable = [keys] { return keys->isAvailable(); };
    hooks.connected = [record] { return record->connected; };
    hooks.rotationFlag = [&context] { return context.results.rotationFlag; };
    hooks.dns = settingsDnsOf(netconf.dns());
    m_settings = std::make_unique<SettingsWindowContext>(
        SettingsWindowContext{context.language, context.state.title, context.messages,
                              context.registry, connection.runtime(), hooks});

    if (dialup) {
        m_checks = std::make_unique<AccountStatusChecks>(
            context.service, *dialup, context.language, context.settings.protocol.onlineLimitCode,
            statusHooks(context, shell, connection), this);
        AccountStatusChecks* checks = m_checks.get();
        if (ConnectionController* controller = connection.controller()) {
            const ConnectionTimers& timers = controller->timers();
            connect(timers.statuscheck, &QTimer::timeout, this,
                    [checks] { checks->statuscheckTimer(); });
            connect(timers.datecheck, &QTimer::timeout, this,
                    [checks] { checks->datecheckTimer(); });
        }
        connect(shell.window().timers().vercheck, &QTimer::timeout, this,
                [checks] { checks->vercheckTimer(); });
        connection.setExpiryReminderReset([checks] { checks->resetExpiryReminders(); });
    }
    // The sign-in window opens the registration and top-up windows without a parent.
    AccountWindowContext* windows = m_accountWindows.get();
    shell.setSignIn([windows](ShellContext& signInContext, Tfrmmain* main) {
        return runSignInWith(signInContext, main,
                             {[windows] { openRegistrationWindow(*windows, nullptr); },
                              [windows] { openTopUpWindow(*windows, nullptr); }});
    });
}

AccountSubsystem::~AccountSubsystem() = default;

void AccountSubsystem::declareSteps(ShellStepTable& steps) {
    const QString owner = name();
    Tfrmmain* window = &m_shell.window();
    // The window made once after the sign-in: its creation puts the stored preferences in force.
    steps.declare(ShellStep::CreateSettingsWindow, owner,
                  [this, window] { TForm7 settings(*m_settings, window); });
    steps.declare(ShellStep::OpenSettings, owner,
                  [this, window] { openSettingsWindow(*m_settings, window); });
    steps.declare(ShellStep::OpenRegistration, owner,
                  [this, window] { openRegistrationWindow(*m_accountWindows, window); });
    steps.declare(ShellStep::OpenTopUp, owner,
                  [this, window] { openTopUpWindow(*m_accountWindows, window); });
    steps.declare(ShellStep::OpenPasswordChange, owner,
                  [this, window] { openPasswordWindow(*m_accountWindows, window); });
}

} // namespace vantor
