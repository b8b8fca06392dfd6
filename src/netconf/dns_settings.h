#pragma once

#include "netconf/bypass_routes.h"

#include <QString>
#include <functional>

namespace vantor {

class NetconfJournal;
class RegistryStore;
class ResolverControl;

// The DNS servers of the local network adapter (the one carrying the local gateway) and of the
// VPN adapter (the one carrying the connection's client address), kept in the adapters' TCP/IP
// settings in the registry: "NameServer" is the static list the program writes, "DhcpNameServer"
// the list the system's resolver uses for the interface now (refreshed from the system before it
// is read). Where a resolver service runs, a written list is also given to it at once.
class DnsSettings {
public:
    enum class SavedKind { None, Static, Dhcp };

    // `clientAddress` gives the client address of the current VPN connection ("" without one).
    DnsSettings(IpHelperText& text, const BypassRoutes& routes, RegistryStore& registry,
                ResolverControl* resolver = nullptr, NetconfJournal* journal = nullptr);

    void setClientAddressSource(std::function<QString()> clientAddress);
    // Told the servers each time they are written for the VPN adapter: the dial-up layer then
    // puts them on the tunnel's link, now and after every line change and redial, the way a
    // Windows VPN adapter keeps its settings across dials.
    void setTunnelDnsSink(std::function<void(const QStringList& servers)> sink);

    // Remembers the local adapter's servers: "NameServer" (static), or "DhcpNameServer" (DHCP)
    // when that is empty.
    void getlocaldns();
    // Writes `dnsipgroup` (comma-separated servers, or "aa" for none) as the local adapter's
    // "NameServer".
    void setlocaldns(const QString& dnsipgroup);
    // The same for the adapter of the current VPN connection.
    void setvpndns(const QString& dnsipgroup);

    const QString& savedDnsList() const { return m_savedList; }
    SavedKind savedDnsKind() const { return m_savedKind; }
    bool dnsChanged() const { return m_dnsChanged; }

    // The adapter names found by the two searches over the adapter list: "" when no line
    // matches, std::nullopt when the matching line has no name line above it (then the operation
    // ends without any effect).
    static std::optional<QString> localAdapterName(const QStringList& adapterLines,
                                                   const QString& localGateway);
    static std::optional<QString> vpnAdapterName(const QStringList& adapterLines,
                                                 const QString& clientAddress);

private:
    enum class Target { Local, Vpn };
    void setDns(Target target, const QString& dnsipgroup);
    // The local gateway, or std::nullopt when routing was not prepared.
    std::optional<QString> preparedGateway() const;
    void refreshDhcpNameServer(const QString& adapterName, const QString& key);
    void tellResolver(const QString& adapterName, const QString& value, bool* told);
    QString interfaceNameOf(const QString& adapterName);

    IpHelperText& m_text;
    const BypassRoutes& m_routes;
    RegistryStore& m_registry;
    ResolverControl* m_resolver;
    NetconfJournal* m_journal;
    std::function<QString()> m_clientAddress;
    std::function<void(const QStringList&)> m_tunnelDnsSink;

    QString m_savedList;
    SavedKind m_savedKind = SavedKind::None;
    bool m_dnsChanged = false;
};

} // namespace vantor
