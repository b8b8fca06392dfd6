#pragma once

#include "netd/netd_client.h"
#include "platform/linux/network/netlink_ip_tables.h"
#include "support/resolver_control.h"

namespace vantor {

// The IP helper tables of an unprivileged process: read straight from rtnetlink (dumps need no
// privilege), changed through the network broker, which only makes host routes and only takes
// away those this process added.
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
    int change(netd::Operation operation, const RouteRow& route);

    netd::NetdClient& m_broker;
    NetlinkIpTables m_tables;
};

// DNS servers told to systemd-resolved by the broker: those of this process's tunnel, and those
// of an adapter, which the broker gives back when this process goes unless the run ended cleanly
// (keepChanges).
class BrokerResolverControl : public ResolverControl {
public:
    explicit BrokerResolverControl(netd::NetdClient& broker) : m_broker(broker) {}

    bool available() const override { return m_broker.resolverAvailable(); }
    bool setServers(const QString& interfaceName, const QStringList& servers) override;
    bool revert(const QString& interfaceName) override;
    void keepChanges() override;

private:
    netd::NetdClient& m_broker;
};

} // namespace vantor
