#include "app/connection_subsystem.h"

#include "app/shell_step_table.h"

namespace vantor {

ConnectionSubsystem::ConnectionSubsystem() : ShellSubsystem(QStringLiteral("connection")) {}

void ConnectionSubsystem::declareSteps(ShellStepTable& steps) {
    const QString owner = name();
    steps.declareConnection(owner, m_record);
    steps.declare(ShellStep::CreateDialupComponents, owner, [] {});
    steps.declare(ShellStep::ClosePreviousConnection, owner, [] {});
    steps.declare(ShellStep::DestroyDialupComponents, owner, [] {});
    steps.declare(ShellStep::Disconnect, owner, [this] { m_record.connected = false; });
}

} // namespace vantor
