/*
 * Keeps the routes a run created and the DNS settings it changed in two lists, and rewrites the
 * whole JSON file whenever they change. The record and forget methods edit the lists and hand over
 * to save(), which removes the file once both are empty. The constructor does not read the file,
 * so recover() has to run before it is used: otherwise the first save() replaces or removes what
 * an earlier run left. recover() needs no object and goes straight from the file to the route
 * table, the registry and the resolver.
 */
#include "netconf/netconf_journal.h"

#include "netconf/address_text.h"
#include "netconf/netconf_log.h"
#include "support/journal_file.h"
#include "support/registry_store.h"
#include "support/resolver_control.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vantor {

// The name is appended as it is, so it has to be a single path component; dnsFromJson() checks
// this for names read back from the file.
QString adapterSettingsKey(const QString& adapterName) {
    return QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\") +
           adapterName;
}

namespace {

// Routes are kept with the fields that identify them for deletion.
QJsonObject routeToJson(const RouteRow& route) {
    return {{"destination", plainAddressText(route.destination)},
            {"mask", plainAddressText(route.mask)},
            {"gateway", plainAddressText(route.nextHop)},
            {"interface", qint64(route.interfaceIndex)},
            {"metric", qint64(route.metric1)}};
}

std::optional<RouteRow> routeFromJson(const QJsonObject& object) {
    const QString texts[] = {object.value("destination").toString(),
                             object.value("mask").toString(), object.value("gateway").toString()};
    for (const QString& text : texts)
        if (!isDottedQuad(text))
            return std::nullopt;
    // toInteger() would turn a missing or textual value into 0, which looks like a real number, so
    // the type is checked first.
    if (!object.value("interface").isDouble() || !object.value("metric").isDouble())
        return std::nullopt;
    RouteRow route;
    route.destination = textToAddress(texts[0]);
    route.mask = textToAddress(texts[1]);
    route.nextHop = textToAddress(texts[2]);
    route.interfaceIndex = std::uint32_t(object.value("interface").toInteger());
    route.metric1 = std::uint32_t(object.value("metric").toInteger());
    return route;
}

QJsonObject dnsToJson(const NetconfJournal::DnsChange& change) {
    QJsonObject object{{"adapter", change.adapterName},
                       {"interface", change.interfaceName},
                       {"resolver", change.resolverTold}};
    // Null and an empty text differ: null says the value did not exist and is to be deleted again,
    // an empty text that it existed and was empty.
    object.insert("previous", change.previousNameServer ? QJsonValue(*change.previousNameServer)
                                                        : QJsonValue(QJsonValue::Null));
    return object;
}

std::optional<NetconfJournal::DnsChange> dnsFromJson(const QJsonObject& object) {
    NetconfJournal::DnsChange change;
    change.adapterName = object.value("adapter").toString();
    change.interfaceName = object.value("interface").toString();
    change.resolverTold = object.value("resolver").toBool();
    // A missing key gives an undefined value, which is not null, so an entry without "previous" is
    // refused rather than read as an order to delete the value.
    const QJsonValue previous = object.value("previous");
    if (previous.isString())
        change.previousNameServer = previous.toString();
    else if (!previous.isNull())
        return std::nullopt;
    // The adapter name becomes a registry path component: only a braced name is accepted.
    if (!change.adapterName.startsWith(u'{') || !change.adapterName.endsWith(u'}') ||
        change.adapterName.contains(u'\\'))
        return std::nullopt;
    return change;
}

// Compares the same five fields routeToJson() writes, so a route given to forgetRoute() must carry
// the interface and metric it was recorded with.
bool sameRoute(const RouteRow& a, const RouteRow& b) {
    return a.destination == b.destination && a.mask == b.mask && a.nextHop == b.nextHop &&
           a.interfaceIndex == b.interfaceIndex && a.metric1 == b.metric1;
}

} // namespace

// An empty text gives an empty list, not std::nullopt. Empty pieces are dropped before trimming:
// "a,,b" splits into two pieces, while "a, ,b" has a third of one space, which trims to an empty
// text, is no address and refuses the whole list.
std::optional<QStringList> resolverServers(const QString& list) {
    QStringList servers;
    for (const QString& piece : list.split(u',', Qt::SkipEmptyParts)) {
        const QString server = piece.trimmed();
        if (QHostAddress(server).isNull())
            return std::nullopt;
        servers << server;
    }
    return servers;
}

NetconfJournal::NetconfJournal(JournalFile& file) : m_file(file) {}

void NetconfJournal::recordRoute(const RouteRow& route) {
    m_routes.append(route);
    save();
}

void NetconfJournal::forgetRoute(const RouteRow& route) {
    if (m_routes.removeIf([&](const RouteRow& r) { return sameRoute(r, route); }) > 0)
        save();
}

void NetconfJournal::forgetRoutesTo(Ipv4Raw destination) {
    if (m_routes.removeIf([&](const RouteRow& r) { return r.destination == destination; }) > 0)
        save();
}

// Keeps one entry per adapter. For a known adapter only resolverTold can change, and only from
// false to true: a second change arrives with the run's own first servers as its previous value,
// and storing those would lose the text to go back to.
void NetconfJournal::recordDns(const DnsChange& change) {
    for (DnsChange& known : m_dns) {
        // Registry key names ignore case, so two spellings of one adapter name must meet in the
        // same entry.
        if (known.adapterName.compare(change.adapterName, Qt::CaseInsensitive) != 0)
            continue;
        if (change.resolverTold && !known.resolverTold) {
            known.resolverTold = true;
            save();
        }
        return;
    }
    m_dns.append(change);
    save();
}

std::optional<NetconfJournal::DnsChange>
NetconfJournal::dnsChange(const QString& adapterName) const {
    for (const DnsChange& known : m_dns)
        if (known.adapterName.compare(adapterName, Qt::CaseInsensitive) == 0)
            return known;
    return std::nullopt;
}

void NetconfJournal::forgetDns(const QString& adapterName) {
    if (m_dns.removeIf([&](const DnsChange& c) {
            return c.adapterName.compare(adapterName, Qt::CaseInsensitive) == 0;
        }) > 0)
        save();
}

void NetconfJournal::forgetAllDns() {
    if (m_dns.isEmpty())
        return;
    m_dns.clear();
    save();
}

// Writes both lists as a whole rather than appending, so one successful call brings the file level
// with memory. A failure goes to the log only.
void NetconfJournal::save() {
    QString error;
    if (m_routes.isEmpty() && m_dns.isEmpty()) {
        error = m_file.remove();
    } else {
        QJsonArray routes;
        for (const RouteRow& route : std::as_const(m_routes))
            routes.append(routeToJson(route));
        QJsonArray dns;
        for (const DnsChange& change : std::as_const(m_dns))
            dns.append(dnsToJson(change));
        error = m_file.write(QJsonDocument(QJsonObject{{"routes", routes}, {"dns", dns}}).toJson());
    }
    if (!error.isEmpty())
        qCWarning(lcNetconf) << "the journal of network changes cannot be written:" << error;
}

// Handles the routes, then the DNS entries, and removes the file last. If the process dies on the
// way, the file is still there and the next start goes through all entries again: a route already
// deleted counts as gone, and a registry value gets the same text once more.
NetconfJournal::Recovery NetconfJournal::recover(JournalFile& file, IpHelperTables& tables,
                                                 RegistryStore& registry,
                                                 ResolverControl* resolver) {
    Recovery recovery;
    // A read error leaves the file in place for a later start; no bytes and no error mean there is
    // nothing to undo.
    const std::optional<QByteArray> bytes = file.read(&recovery.error);
    if (!recovery.error.isEmpty()) {
        qCWarning(lcNetconf) << "the journal of network changes cannot be read:" << recovery.error;
        return recovery;
    }
    if (!bytes)
        return recovery;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (!document.isObject())
        qCWarning(lcNetconf) << "the journal of network changes is damaged and is dropped:"
                             << parseError.errorString();
    // For bytes that are not a JSON object this is an empty object, so both loops do nothing and
    // control goes on to the removal of the damaged file.
    const QJsonObject root = document.object();

    const bool tablesReady = tables.load();
    for (const QJsonValue& value : root.value("routes").toArray()) {
        const std::optional<RouteRow> route = routeFromJson(value.toObject());
        if (!route) {
            qCWarning(lcNetconf) << "a damaged route entry of the journal is skipped";
            continue;
        }
        // A route that is gone already (its interface went away, say) needs nothing more.
        const bool removed = tablesReady && tables.deleteRoute(*route) == 0;
        if (removed)
            ++recovery.routesRemoved;
        qCInfo(lcNetconf) << "route to" << plainAddressText(route->destination)
                          << "left by an earlier run" << (removed ? "removed" : "is gone");
    }

    for (const QJsonValue& value : root.value("dns").toArray()) {
        const std::optional<DnsChange> change = dnsFromJson(value.toObject());
        if (!change) {
            qCWarning(lcNetconf) << "a damaged DNS entry of the journal is skipped";
            continue;
        }
        const QString key = adapterSettingsKey(change->adapterName);
        // A registry error ends this entry only: the remaining adapters are still handled, and the
        // resolver is not told about an adapter whose value could not be put back.
        try {
            if (!registry.keyExists(RegistryRoot::LocalMachine, key))
                registry.createKey(RegistryRoot::LocalMachine, key);
            if (change->previousNameServer)
                registry.setValue(RegistryRoot::LocalMachine, key, QStringLiteral("NameServer"),
                                  RegistryValue::string(*change->previousNameServer));
            else
                registry.deleteValue(RegistryRoot::LocalMachine, key, QStringLiteral("NameServer"));
        } catch (const RegistryError& error) {
            qCWarning(lcNetconf) << "DNS settings of" << change->adapterName
                                 << "cannot be restored:" << error.what();
            continue;
        }
        if (change->resolverTold && resolver && resolver->available()) {
            const QString previous = change->previousNameServer.value_or(QString());
            // No previous value, an empty text and a text with a piece that is no IP address all
            // lead to revert(); setServers() is called only with at least one server.
            const std::optional<QStringList> servers = resolverServers(previous);
            if (servers && !servers->isEmpty())
                resolver->setServers(change->interfaceName, *servers);
            else
                resolver->revert(change->interfaceName);
        }
        ++recovery.dnsRestored;
        qCInfo(lcNetconf) << "DNS settings of" << change->interfaceName
                          << "left by an earlier run restored";
    }

    recovery.error = file.remove();
    if (!recovery.error.isEmpty())
        qCWarning(lcNetconf) << "the journal of network changes cannot be cleared:"
                             << recovery.error;
    return recovery;
}

} // namespace vantor
