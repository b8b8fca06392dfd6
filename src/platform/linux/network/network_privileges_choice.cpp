#include "platform/linux/network/network_privileges_choice.h"

#include "netd/firewall_table.h"
#include "netd/local_privileges.h"
#include "platform/linux/network/broker_network.h"
#include "platform/linux/network/resolve1_control.h"
#include "tunnel/in_process_privileges.h"

#include <QtGlobal>

namespace vantor {

NetworkPrivilegesChoice chooseNetworkPrivileges(const QString& configuredSocket) {
    NetworkPrivilegesChoice choice;
    const QString named = qEnvironmentVariable("VANTOR_NETD_SOCKET");
    if (named.isEmpty() && tunnel::InProcessPrivileges::processHoldsCapabilities()) {
        // The tunnel's DNS too, told to resolved by this process; the guard in this process's own
        // firewall table.
        choice.privileges = std::make_shared<netd::LocalPrivileges>(netd::inProcessGuardKeeper());
        return choice;
    }
    const QString path = !named.isEmpty()              ? named
                         : !configuredSocket.isEmpty() ? configuredSocket
                                                       : QString::fromUtf8(netd::DefaultSocketPath);
    choice.broker = std::make_shared<netd::NetdClient>(path.toStdString());
    // The privileges share the client (and with it the connection whose changes the broker
    // undoes when it closes).
    auto broker = choice.broker;
    choice.privileges = std::shared_ptr<tunnel::NetworkPrivileges>(
        new netd::BrokerPrivileges(*broker), [broker](tunnel::NetworkPrivileges* p) { delete p; });
    return choice;
}

} // namespace vantor

namespace vantor {

SystemNetwork::SystemNetwork(const QString& configuredSocket)
    : m_choice(chooseNetworkPrivileges(configuredSocket)) {
    if (m_choice.broker) {
        m_tables = std::make_unique<BrokerIpTables>(*m_choice.broker);
        m_resolver = std::make_unique<BrokerResolverControl>(*m_choice.broker);
    } else {
        m_tables = std::make_unique<NetlinkIpTables>();
        m_resolver = std::make_unique<Resolve1Control>();
    }
}

SystemNetwork::~SystemNetwork() = default;

QString SystemNetwork::brokerSocket() const {
    return m_choice.broker ? QString::fromStdString(m_choice.broker->socketPath()) : QString();
}

} // namespace vantor
