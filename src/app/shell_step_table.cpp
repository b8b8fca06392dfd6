#include "app/shell_step_table.h"

#include "app/shell_log.h"

namespace vantor {

bool ShellStepTable::declare(ShellStep step, const QString& owner, Body body) {
    Entry& entry = m_entries[std::size_t(step)];
    if (!entry.owner.isEmpty()) {
        qCCritical(lcShell) << "step" << shellStepName(step) << "of" << entry.owner
                            << "declared again by" << owner;
        return false;
    }
    entry.owner = owner;
    entry.body = std::move(body);
    return true;
}

bool ShellStepTable::declareConnection(const QString& owner, const ConnectionRecord& record) {
    if (m_connection) {
        qCCritical(lcShell) << "connection record of" << m_connectionOwner << "declared again by"
                            << owner;
        return false;
    }
    m_connectionOwner = owner;
    m_connection = &record;
    return true;
}

QString ShellStepTable::ownerOf(ShellStep step) const {
    return m_entries[std::size_t(step)].owner;
}

const ShellStepTable::Body* ShellStepTable::body(ShellStep step) const {
    const Entry& entry = m_entries[std::size_t(step)];
    return entry.owner.isEmpty() ? nullptr : &entry.body;
}

QStringList ShellStepTable::unowned() const {
    QStringList names;
    for (const ShellStep step : allShellSteps())
        if (ownerOf(step).isEmpty())
            names << shellStepName(step);
    if (!m_connection)
        names << QStringLiteral("connection record");
    return names;
}

} // namespace vantor
