#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace vantor {

// IPv4 addresses as the system tables hold them: the first octet in the lowest byte.
using Ipv4Raw = std::uint32_t;

// One address of an adapter with its mask, both as the plain dotted texts the system reports.
struct AdapterAddress {
    QString address;
    QString mask;
    friend bool operator==(const AdapterAddress&, const AdapterAddress&) = default;
};

// One network adapter with its IPv4 configuration.
struct AdapterRow {
    QString adapterName;        // braced GUID text, stable per adapter
    QString description;        // the adapter's own name on this system
    QByteArray hardwareAddress; // at most 8 bytes are shown
    std::uint32_t interfaceIndex = 0;
    std::uint32_t interfaceType = 0; // IANA interface type number
    bool dhcpEnabled = false;
    QString currentAddress; // padded dotted text, "  0.  0.  0.  0" when the system gives none
    QString currentMask;
    QList<AdapterAddress> addresses;
    QStringList gateways;
    QStringList dhcpServers;
    QStringList primaryWinsServers;
    QStringList secondaryWinsServers;
    std::int64_t leaseObtained = 0; // seconds since the epoch, 0 when unknown
    std::int64_t leaseExpires = 0;
    bool autoconfigEnabled = false;
    bool autoconfigActive = false;
    QString currentDnsServer;
    QStringList dnsServers;
    QString friendlyName;      // always empty
    int operationalStatus = 0; // always 0, "IF_OPER_STATUS_NONE"
};

// One entry of the ARP cache (IPv4 neighbour table).
struct ArpRow {
    std::uint32_t interfaceIndex = 0;
    QByteArray hardwareAddress;
    Ipv4Raw address = 0;
    std::uint32_t type = 0; // 1 other, 2 invalid, 3 dynamic, 4 static
};

// One IPv4 route of the main table, in the shape of an IP helper forward row.
struct RouteRow {
    Ipv4Raw destination = 0;
    Ipv4Raw mask = 0;
    std::uint32_t policy = 0;
    Ipv4Raw nextHop = 0;
    std::uint32_t interfaceIndex = 0;
    std::uint32_t type = 0; // 1 other, 2 invalid, 3 local (direct), 4 remote (through a gateway)
    std::uint32_t protocol = 0; // 1 to 18, as the IP helper protocol numbers
    std::uint32_t age = 0;
    std::uint32_t nextHopAs = 0;
    std::uint32_t metric1 = 0;
    std::uint32_t metric2 = 0;
    std::uint32_t metric3 = 0;
    std::uint32_t metric4 = 0;
    std::uint32_t metric5 = 0;
    friend bool operator==(const RouteRow&, const RouteRow&) = default;
};

// A table as read: `error` is 0 on success, else a code the port can put into words.
template <typename Row> struct IpTable {
    int error = 0;
    QList<Row> rows;
};

// Port: the machine's IPv4 tables (adapters, ARP cache, main route table) and route changes.
class IpHelperTables {
public:
    virtual ~IpHelperTables() = default;

    // Reaches the system's tables the first time; later calls return at once. Whether they can be
    // reached; when not, every read and change below fails with notSupported().
    virtual bool load() = 0;

    virtual IpTable<AdapterRow> adapters() = 0;
    virtual IpTable<ArpRow> arpCache() = 0;
    // Sorted ascending by destination, mask, next hop, interface and metric (addresses compared
    // as numbers, first octet most significant), so the default route comes first.
    virtual IpTable<RouteRow> routes() = 0;

    // 0 on success, else an error code.
    virtual int createRoute(const RouteRow& route) = 0;
    // Deletes the route with this destination, mask, next hop, interface and first metric.
    virtual int deleteRoute(const RouteRow& route) = 0;

    // The system's message text for an error code of this port.
    virtual QString errorMessage(int error) const = 0;
    // The code for "the tables cannot be reached".
    virtual int notSupported() const = 0;
};

} // namespace vantor
