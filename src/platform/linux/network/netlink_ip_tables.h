#pragma once

#include "support/ip_helper_tables.h"

struct nl_sock;

namespace vantor {

// The IPv4 tables of the network namespace the object was loaded in, over rtnetlink with
// libnl-route-3: links with their addresses as adapters, the IPv4 neighbour table as the ARP
// cache, and the main routing table. Error codes are libnl's (nl_geterror).
class NetlinkIpTables : public IpHelperTables {
public:
    NetlinkIpTables();
    ~NetlinkIpTables() override;
    NetlinkIpTables(const NetlinkIpTables&) = delete;
    NetlinkIpTables& operator=(const NetlinkIpTables&) = delete;

    bool load() override;
    IpTable<AdapterRow> adapters() override;
    IpTable<ArpRow> arpCache() override;
    IpTable<RouteRow> routes() override;
    int createRoute(const RouteRow& route) override;
    int deleteRoute(const RouteRow& route) override;
    QString errorMessage(int error) const override;
    int notSupported() const override;

    // The braced name-based UUID that names the adapter of an interface.
    static QString adapterNameOf(const QString& interfaceName);

private:
    // The main table's routes; only its default routes when `defaultRoutesOnly` (the adapters'
    // gateways), which skips decoding the others.
    IpTable<RouteRow> readRoutes(bool defaultRoutesOnly);

    nl_sock* m_socket = nullptr;
    bool m_tried = false;
};

} // namespace vantor
