#pragma once

#include "netd/netd_client.h"
#include "platform/linux/network/netlink_ip_tables.h"
#include "support/resolver_control.h"

#include <QHash>
#include <cstdint>

namespace vantor {

// The IP helper tables of an unprivileged process: read straight from rtnetlink (dumps need no
// privilege), changed through the network broker, which only makes host routes and only takes
// away those this process added. A route goes with the broker connection it was made on, so
// deleting it once that connection is closed asks nothing of anyone and succeeds.
class BrokerIpTables : public IpHelperTables {
public:
    explicit BrokerIpTables(netd::NetdClient& broker) : m_broker(broker) {}

    bool load() override { return m_tables.load(); }
    IpTable<AdapterRow> adapters() override { return m_tables.adapters(); }
    IpTable<ArpRow> arpCache() override { return m_tables.arpCache(); }
    IpTable<RouteRow> routes() override { return m_tables.routes(); }
    int createRoute(const RouteRow& route) override;
    int deleteRoute(const RouteRow& route) override;
    QString errorMessage(int error) const override { return m_tables.errorMessage(error); }
    int notSupported() const override { return m_tables.notSupported(); }

private:
    netd::NetdClient& m_broker;
    NetlinkIpTables m_tables;
    // The broker connection each route was made on, by destination.
    QHash<std::uint32_t, std::uint64_t> m_madeOn;
};

// DNS servers told to systemd-resolved by the broker: those of this process's tunnel, and those
// of the adapter of the default route, which the broker gives back exactly as they were when this
// process goes, however the run ended (a broker keeps no caller's change past its connection;
// keepChanges is asked but keeps nothing). Servers set on a broker connection that has closed since
// were given back by the broker already: reverting them then asks nothing of anyone.
class BrokerResolverControl : public ResolverControl {
public:
    explicit BrokerResolverControl(netd::NetdClient& broker) : m_broker(broker) {}

    bool available() const override { return m_broker.resolverAvailable(); }
    // Reverting never opens a connection: it only goes on the one the servers were set on.
    bool canRevert() const override { return true; }
    bool setServers(const QString& interfaceName, const QStringList& servers) override;
    bool revert(const QString& interfaceName) override;
    void keepChanges() override;

private:
    netd::NetdClient& m_broker;
    // The broker connection each link's servers were set on, by interface index.
    QHash<int, std::uint64_t> m_setOn;
};

} // namespace vantor
