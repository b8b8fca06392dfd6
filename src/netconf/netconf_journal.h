#pragma once

#include "support/ip_helper_tables.h"

#include <QList>
#include <QString>
#include <optional>

namespace vantor {

class JournalFile;
class RegistryStore;
class ResolverControl;

// The changes to the machine's network settings that a run has made and not yet undone: routes it
// created and the DNS settings of adapters it changed. Each change is recorded durably before it
// is made and forgotten when it is undone in the run, so what the file holds at the next start is
// exactly what a run that died left behind. recover() undoes that and clears the file.
class NetconfJournal {
public:
    struct DnsChange {
        QString adapterName;
        QString interfaceName;
        std::optional<QString> previousNameServer; // nullopt: the value did not exist
        bool resolverTold = false;                 // the resolver service was given the list
    };

    explicit NetconfJournal(JournalFile& file);

    void recordRoute(const RouteRow& route);
    void forgetRoute(const RouteRow& route);
    void forgetRoutesTo(Ipv4Raw destination);

    // Recorded before the adapter's "NameServer" is written; the first record of an adapter keeps
    // the value from before the run's first change.
    void recordDns(const DnsChange& change);
    // The entry of the adapter, when one is recorded.
    std::optional<DnsChange> dnsChange(const QString& adapterName) const;
    void forgetDns(const QString& adapterName);
    // At a clean end of the run the DNS changes stay, as the user chose them.
    void forgetAllDns();

    const QList<RouteRow>& routes() const { return m_routes; }
    const QList<DnsChange>& dnsChanges() const { return m_dns; }

    // What recover() did, for the log and for tests.
    struct Recovery {
        int routesRemoved = 0;
        int dnsRestored = 0;
        QString error; // the journal could not be read or cleared
    };
    // Undoes what the journal holds (routes deleted, DNS values and resolver lists restored) and
    // clears it. A journal that cannot be understood is reported and cleared.
    static Recovery recover(JournalFile& file, IpHelperTables& tables, RegistryStore& registry,
                            ResolverControl* resolver);

private:
    void save();

    JournalFile& m_file;
    QList<RouteRow> m_routes;
    QList<DnsChange> m_dns;
};

// The servers of a "NameServer" text as the resolver service is given them; std::nullopt unless
// every piece is an IP address, so no text a user typed can become an option of the command.
std::optional<QStringList> resolverServers(const QString& list);

// The registry key of an adapter's TCP/IP settings (below HKEY_LOCAL_MACHINE).
QString adapterSettingsKey(const QString& adapterName);

} // namespace vantor
