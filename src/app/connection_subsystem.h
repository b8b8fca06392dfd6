#pragma once

#include "app/shell_subsystem.h"
#include "vpn/connection_record.h"

#include <memory>

namespace vantor {

class L2tpPreparation;
class ProcessTable;
class ServiceControl;
class Tfrmmain;
struct ShellContext;

// The VPN connection in the main window. It owns the connection record for the whole run, the
// dial-up steps of the window's creation and close, the disconnect of the exit command, and the
// L2TP preparation with its hidden command `L2TPQ1`. The dial itself is not wired yet: there are
// no dial-up components to create, no dial to hang up, and a disconnect only leaves the record
// idle.
class ConnectionSubsystem : public ShellSubsystem {
    Q_OBJECT

public:
    ConnectionSubsystem(ShellContext& context, Tfrmmain& window, ProcessTable& processes,
                        ServiceControl& services);
    ~ConnectionSubsystem() override;

    void declareSteps(ShellStepTable& steps) override;

    ConnectionRecord& record() { return m_record; }
    const ConnectionRecord& record() const { return m_record; }
    L2tpPreparation& l2tp() { return *m_l2tp; }

private:
    ConnectionRecord m_record;
    std::unique_ptr<L2tpPreparation> m_l2tp;
};

} // namespace vantor
