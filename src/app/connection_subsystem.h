#pragma once

#include "app/shell_subsystem.h"
#include "vpn/connection_record.h"

namespace vantor {

// The VPN connection in the main window. It owns the connection record for the whole run and
// the dial-up steps of the window's creation and close, and the disconnect of the exit command.
// The dial itself is not wired yet: there are no dial-up components to create, no dial to hang
// up, and a disconnect only leaves the record idle.
class ConnectionSubsystem : public ShellSubsystem {
    Q_OBJECT

public:
    ConnectionSubsystem();

    void declareSteps(ShellStepTable& steps) override;

    ConnectionRecord& record() { return m_record; }
    const ConnectionRecord& record() const { return m_record; }

private:
    ConnectionRecord m_record;
};

} // namespace vantor
