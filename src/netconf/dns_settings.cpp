/*
 * Reads and writes the static DNS list of the local or the VPN adapter in the registry. The
 * adapter is found by searching the lines of the adapter list, and the name line above the match
 * leads to its registry key. Every read or write first needs a prepared route plan, because entry
 * 0 of that plan supplies the local gateway. A write runs in a fixed order: journal record,
 * registry value, resolver, tunnel sink, and last the check whether the journal record can go.
 */
#include "netconf/dns_settings.h"

#include "netconf/netconf_journal.h"
#include "netconf/netconf_log.h"
#include "support/registry_accessor.h"
#include "support/resolver_control.h"
#include "support/split.h"

namespace vantor {

namespace {

const QString NameServer = QStringLiteral("NameServer");
const QString DhcpNameServer = QStringLiteral("DhcpNameServer");
const QString NoServers = QStringLiteral("aa");

QString withoutSpaces(QString text) {
    return text.remove(u' ');
}

// The highest piece the searches read is index 4, the gateway of a detail line. Lines with fewer
// pieces, such as name lines, give empty text there.
QStringList pieces(const QString& line) {
    return splitPieces(line, QStringLiteral("|"), 5);
}

// The name line `above` lines up from `index`; running off the top of the list (an empty local
// gateway matches the first name line) ends the operation.
std::optional<QString> nameAbove(const QStringList& lines, qsizetype index, qsizetype above) {
    if (index - above < 0) {
        qCDebug(lcNetconf) << "adapter search matched a line without a name line above it";
        return std::nullopt;
    }
    return pieces(lines.at(index - above)).at(0);
}

} // namespace

// The references are kept, so the text source, the routes and the registry must outlive this
// object. The route plan is read at each call, which lets it be prepared after construction.
DnsSettings::DnsSettings(IpHelperText& text, const BypassRoutes& routes, RegistryStore& registry,
                         ResolverControl* resolver, NetconfJournal* journal)
    : m_text(text), m_routes(routes), m_registry(registry), m_resolver(resolver),
      m_journal(journal) {}

void DnsSettings::setClientAddressSource(std::function<QString()> clientAddress) {
    m_clientAddress = std::move(clientAddress);
}

void DnsSettings::setTunnelDnsSink(std::function<void(const QStringList&)> sink) {
    m_tunnelDnsSink = std::move(sink);
}

// A vacant entry 0 means no plan, even if its gateway text is still there from an earlier one. The
// gateway returned can itself be empty, when the route table had no entries.
std::optional<QString> DnsSettings::preparedGateway() const {
    if (m_routes.routerlist.isEmpty() || m_routes.routerlist.first().destionation.isEmpty())
        return std::nullopt;
    return m_routes.routerlist.first().gateway;
}

std::optional<QString> DnsSettings::localAdapterName(const QStringList& lines,
                                                     const QString& gateway) {
    // The detail line's fifth piece is the adapter's first gateway; its name line is one above.
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (withoutSpaces(pieces(lines.at(i)).at(4)) == gateway)
            return nameAbove(lines, i, 1);
    return QString();
}

std::optional<QString> DnsSettings::vpnAdapterName(const QStringList& lines,
                                                   const QString& clientAddress) {
    // Every text contains the empty text, so without this check the first line of the list would
    // match when there is no connection.
    if (clientAddress.isEmpty())
        return QString();
    // The address line begins with the adapter's addresses; its name line is two above.
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (withoutSpaces(pieces(lines.at(i)).at(0)).contains(clientAddress, Qt::CaseInsensitive))
            return nameAbove(lines, i, 2);
    return QString();
}

void DnsSettings::getlocaldns() {
    const std::optional<QString> gateway = preparedGateway();
    if (!gateway)
        return;
    QStringList lines;
    m_text.adapterList(&lines);
    const std::optional<QString> found = localAdapterName(lines, *gateway);
    if (!found || found->isEmpty())
        return;
    const QString& adapter = *found;
    try {
        const QString key = adapterSettingsKey(adapter);
        RegistryAccessor registry(m_registry, RegistryRoot::LocalMachine);
        if (!registry.openKey(u'\\' + key, true))
            return;
        // This must come before the reads below, as the fallback takes DhcpNameServer from the
        // registry and would otherwise return an outdated list.
        refreshDhcpNameServer(adapter, key);
        m_savedList = registry.readString(NameServer);
        m_savedKind = SavedKind::Static;
        // An empty static list counts as none. If both values are empty, an empty list is
        // remembered with the kind Dhcp, while None means that nothing has been read yet.
        if (m_savedList.isEmpty()) {
            m_savedList = registry.readString(DhcpNameServer);
            m_savedKind = SavedKind::Dhcp;
        }
        qCDebug(lcNetconf) << "local DNS remembered:" << m_savedList
                           << (m_savedKind == SavedKind::Static ? "(static)" : "(DHCP)");
    } catch (const RegistryError& error) {
        qCDebug(lcNetconf) << "local DNS not read:" << error.what();
    }
}

void DnsSettings::setlocaldns(const QString& dnsipgroup) {
    setDns(Target::Local, dnsipgroup);
}

void DnsSettings::setvpndns(const QString& dnsipgroup) {
    setDns(Target::Vpn, dnsipgroup);
}

// Shared by both targets, which differ only in the adapter search and in the tunnel sink. Without
// a prepared plan the call has no effect, even for the VPN adapter, whose search does not use the
// gateway.
void DnsSettings::setDns(Target target, const QString& dnsipgroup) {
    const std::optional<QString> gateway = preparedGateway();
    if (!gateway)
        return;
    QStringList lines;
    m_text.adapterList(&lines);
    const std::optional<QString> found =
        target == Target::Local
            ? localAdapterName(lines, *gateway)
            : vpnAdapterName(lines, m_clientAddress ? m_clientAddress() : QString());
    if (!found)
        return;
    const QString& adapter = *found;
    if (!adapter.isEmpty()) {
        // "aa" turns into an empty value; any other text is written exactly as given.
        const QString value = dnsipgroup == NoServers ? QString() : dnsipgroup;
        const QString key = adapterSettingsKey(adapter);
        RegistryAccessor registry(m_registry, RegistryRoot::LocalMachine);
        try {
            if (!registry.openKey(u'\\' + key, true))
                return;
            // Worked out ahead of the write so that the journal can hold it. It repeats the
            // availability test of tellResolver, which may still stay silent when the list cannot
            // be parsed or the interface has no name.
            const bool willTell =
                m_resolver && (value.isEmpty() ? m_resolver->canRevert() : m_resolver->available());
            // The record goes in before the registry write; the other way round, a crash between
            // the two would lose the previous value.
            if (m_journal) {
                NetconfJournal::DnsChange change;
                change.adapterName = adapter;
                change.interfaceName = interfaceNameOf(adapter);
                // An absent value leaves previousNameServer unset, which keeps it apart from one
                // that exists but is empty.
                if (registry.valueExists(NameServer))
                    change.previousNameServer = registry.readString(NameServer);
                change.resolverTold = willTell;
                m_journal->recordDns(change);
            }
            registry.writeString(NameServer, value);
        } catch (const RegistryError& error) {
            qCDebug(lcNetconf) << "DNS not written:" << error.what();
            // After a registry error neither the resolver nor the tunnel sink hears of the list,
            // and the changed flag stays as it was.
            return;
        }
        bool told = false;
        tellResolver(adapter, value, &told);
        // The sink does not depend on the resolver's answer, so the tunnel gets its servers where
        // no resolver service runs too.
        if (target == Target::Vpn && m_tunnelDnsSink) {
            if (const std::optional<QStringList> servers = resolverServers(value))
                m_tunnelDnsSink(*servers);
        }
        // Writing back what the adapter had before the run's first change is a restore: nothing
        // is left to undo after a crash.
        if (m_journal) {
            const std::optional<NetconfJournal::DnsChange> recorded = m_journal->dnsChange(adapter);
            if (recorded && recorded->previousNameServer.value_or(QString()) == value)
                m_journal->forgetDns(adapter);
        }
        qCDebug(lcNetconf) << "DNS of" << adapter << "set to" << value
                           << (told ? "and given to the resolver" : "");
    }
    // Also reached when no adapter matched and nothing was written; only the early returns above
    // skip it.
    m_dnsChanged = true;
}

void DnsSettings::refreshDhcpNameServer(const QString& adapterName, const QString& key) {
    const IpTable<AdapterRow> table = m_text.tables().adapters();
    for (const AdapterRow& row : table.rows) {
        if (row.adapterName.compare(adapterName, Qt::CaseInsensitive) != 0)
            continue;
        m_registry.setValue(RegistryRoot::LocalMachine, key, DhcpNameServer,
                            RegistryValue::string(row.dnsServers.join(u',')));
        return;
    }
}

// The resolver is addressed by the adapter's description, not by the name that leads to the
// registry key. An empty result makes tellResolver stop.
QString DnsSettings::interfaceNameOf(const QString& adapterName) {
    const IpTable<AdapterRow> table = m_text.tables().adapters();
    for (const AdapterRow& row : table.rows)
        if (row.adapterName.compare(adapterName, Qt::CaseInsensitive) == 0)
            return row.description;
    return {};
}

// `told` is cleared first, so that every early return reports that the resolver was not told.
void DnsSettings::tellResolver(const QString& adapterName, const QString& value, bool* told) {
    *told = false;
    if (!m_resolver)
        return;
    // Two results must be kept apart: no value means the text could not be parsed and changes
    // nothing, while an empty list asks the resolver to revert.
    const std::optional<QStringList> servers = resolverServers(value);
    if (!servers) {
        qCWarning(lcNetconf) << "DNS list is not a list of addresses; the resolver keeps its own";
        return;
    }
    // Giving servers back is asked of the resolver only as far as it can answer at once: after
    // the broker went away, it gave them back itself.
    const bool reverting = servers->isEmpty();
    if (!(reverting ? m_resolver->canRevert() : m_resolver->available()))
        return;
    const QString interfaceName = interfaceNameOf(adapterName);
    if (interfaceName.isEmpty())
        return;
    *told = reverting ? m_resolver->revert(interfaceName)
                      : m_resolver->setServers(interfaceName, *servers);
}

} // namespace vantor
