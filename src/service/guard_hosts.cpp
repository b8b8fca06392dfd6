#include "service/guard_hosts.h"

namespace vantor {

QStringList serviceGuardHosts(const ServiceHosts& hosts, const QString& bypassAddress) {
    QStringList reachable;
    for (const QString& host :
         {hosts.check, hosts.system, hosts.account, hosts.banner, hosts.bulletin, bypassAddress})
        if (!host.trimmed().isEmpty() && !reachable.contains(host.trimmed()))
            reachable << host.trimmed();
    return reachable;
}

} // namespace vantor
