#pragma once

#include "app/connection_wiring.h"
#include "app/shell_subsystem.h"
#include "vpn/connection_record.h"
#include "vpn/runtime_settings.h"

#include <functional>
#include <memory>

namespace vantor {

class BrowserCleanup;
class CatalogueSubsystem;
class ConnectionController;
class DialupPort;
class L2tpPreparation;
class MainWindowShell;
class NetworkConfiguration;
class ProcessTable;
class ServiceControl;
class Tfrmmain;
struct ShellContext;

// The VPN connection in the main window. It owns the connection record for the whole run, the
// runtime settings the connection reads, the dial-up steps of the window's creation and close,
// the disconnect of the exit command, the L2TP preparation with its hidden command `L2TPQ1`, and
// the connection controller: connect, monitor, disconnect, redial and the changes of line.
class ConnectionSubsystem : public ShellSubsystem {
    Q_OBJECT

public:
    // Without a dial-up port the connect buttons do nothing but log.
    ConnectionSubsystem(ShellContext& context, Tfrmmain& window, ProcessTable& processes,
                        ServiceControl& services, DialupPort* dialup);
    ~ConnectionSubsystem() override;

    void declareSteps(ShellStepTable& steps) override;

    ConnectionRecord& record() { return m_record; }
    const ConnectionRecord& record() const { return m_record; }
    L2tpPreparation& l2tp() { return *m_l2tp; }
    RuntimeSettings& runtime() { return m_runtime; }
    // Null without a dial-up port, or before attach().
    ConnectionController* controller() { return m_connection.controller.get(); }

    // Builds the controller once the subsystems it asks exist: the line catalogue (the current
    // line's value, the batch test), the network configuration (routes) and the shell (tray).
    void attach(CatalogueSubsystem& catalogue, NetworkConfiguration& netconf,
                MainWindowShell& shell);
    // What resets the account check's expiry reminders when a link comes up or goes down.
    void setExpiryReminderReset(std::function<void()> reset) {
        m_resetReminders = std::move(reset);
    }

private:
    ShellContext& m_context;
    Tfrmmain& m_window;
    DialupPort* m_dialup;
    ConnectionRecord m_record;
    RuntimeSettings m_runtime;
    std::unique_ptr<L2tpPreparation> m_l2tp;
    std::unique_ptr<BrowserCleanup> m_cleanup;
    WindowConnection m_connection;
    std::function<void()> m_resetReminders;
};

} // namespace vantor
