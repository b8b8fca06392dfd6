#pragma once

#include "app/shell_subsystem.h"

#include <memory>

namespace vantor {

class AccountStatusChecks;
class ConnectionSubsystem;
class DialupPort;
class MainWindowShell;
class NetworkConfiguration;
class TForm7;
struct AccountWindowContext;
struct SettingsWindowContext;
struct ShellContext;

// The account and settings windows of the main window and the service's periodic checks: the
// registration, top-up and password windows (N11, N3, N4), the settings window (N15, N16; one
// created hidden after the sign-in loads the preferences and registers the hotkey), and the
// status report, account check and update reminder timers.
class AccountSubsystem : public ShellSubsystem {
    Q_OBJECT

public:
    AccountSubsystem(ShellContext& context, MainWindowShell& shell, ConnectionSubsystem& connection,
                     NetworkConfiguration& netconf, DialupPort* dialup);
    ~AccountSubsystem() override;

    void declareSteps(ShellStepTable& steps) override;

    const AccountWindowContext& accountWindows() const { return *m_accountWindows; }
    // Null without a dial-up port.
    AccountStatusChecks* checks() { return m_checks.get(); }

private:
    ShellContext& m_context;
    MainWindowShell& m_shell;
    std::unique_ptr<AccountWindowContext> m_accountWindows;
    std::unique_ptr<SettingsWindowContext> m_settings;
    std::unique_ptr<AccountStatusChecks> m_checks;
};

} // namespace vantor
