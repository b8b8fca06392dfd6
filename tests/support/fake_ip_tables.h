#pragma once

// IP tables held in memory, for the text formats and the adapter searches where the rows must be
// chosen exactly (two adapters in a given order, a failing table). Route changes edit the rows.

#include "support/ip_helper_tables.h"
#include "support/resolver_control.h"

namespace vantor::test {

class FakeIpTables : public IpHelperTables {
public:
    bool loadable = true;
    IpTable<AdapterRow> adapterTable;
    IpTable<ArpRow> arpTable;
    IpTable<RouteRow> routeTable;

    bool load() override { return loadable; }
    IpTable<AdapterRow> adapters() override { return adapterTable; }
    IpTable<ArpRow> arpCache() override { return arpTable; }
    IpTable<RouteRow> routes() override { return routeTable; }
    int createRoute(const RouteRow& route) override {
        routeTable.rows.append(route);
        return 0;
    }
    int deleteRoute(const RouteRow& route) override {
        return routeTable.rows.removeOne(route) ? 0 : 3;
    }
    QString errorMessage(int error) const override {
        return QStringLiteral("system message %1").arg(error);
    }
    int notSupported() const override { return 50; }
};

// Records what the resolver service was told.
class RecordingResolver : public ResolverControl {
public:
    bool running = true;
    QStringList calls;

    bool available() const override { return running; }
    bool setServers(const QString& interfaceName, const QStringList& servers) override {
        calls << QStringLiteral("dns %1 %2").arg(interfaceName, servers.join(u' '));
        return true;
    }
    bool revert(const QString& interfaceName) override {
        calls << QStringLiteral("revert %1").arg(interfaceName);
        return true;
    }
};

} // namespace vantor::test
