#pragma once

#include "netd/netd_client.h"
#include "tunnel/network_privileges.h"

#include <QString>
#include <memory>

namespace vantor {

// Where this process's network privileges come from, chosen once at start: the broker when
// $VANTOR_NETD_SOCKET names its socket; else this process itself when it holds CAP_NET_ADMIN and
// CAP_NET_RAW (a test in its own namespace, vantor-dial as root); else the broker at the socket
// the settings name. `broker` is set in both broker cases; route and DNS changes then go through
// it too.
struct NetworkPrivilegesChoice {
    std::shared_ptr<tunnel::NetworkPrivileges> privileges;
    std::shared_ptr<netd::NetdClient> broker;
};

NetworkPrivilegesChoice chooseNetworkPrivileges(const QString& configuredSocket);

} // namespace vantor

namespace vantor {

class IpHelperTables;
class ResolverControl;

// This process's network layers, as chosen at start: the dial privileges, the IP helper tables
// and the resolver control, all through the broker or all in this process.
class SystemNetwork {
public:
    explicit SystemNetwork(const QString& configuredSocket);
    ~SystemNetwork();

    IpHelperTables& tables() { return *m_tables; }
    ResolverControl& resolver() { return *m_resolver; }
    std::shared_ptr<tunnel::NetworkPrivileges> privileges() const { return m_choice.privileges; }
    // The broker's socket, or empty when this process holds the privileges itself.
    QString brokerSocket() const;

private:
    NetworkPrivilegesChoice m_choice;
    std::unique_ptr<IpHelperTables> m_tables;
    std::unique_ptr<ResolverControl> m_resolver;
};

} // namespace vantor
