#pragma once

#include "support/dialup_port.h"
#include "tunnel/network_privileges.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>

namespace vantor {

// A connection's guard as the firewall table takes it: dotted quads as they are, host names
// looked up once and remembered. Once the guard is closed, DNS outside the tunnel is blocked, so
// a name is only ever looked up while it can still be.
class GuardAddresses {
public:
    // The state for `guard`; names that do not resolve are left out and listed in `unresolved`.
    // At most MaxGuardHosts hosts; those beyond are left out too.
    tunnel::GuardState stateFor(const DialGuard& guard, QStringList* unresolved = nullptr);

private:
    QList<tunnel::Ipv4> addressesOf(const QString& host);

    std::mutex m_mutex;
    QHash<QString, QList<tunnel::Ipv4>> m_known;
};

} // namespace vantor
