/*
 * Plans the route that keeps the bypass address reachable through the local gateway, and puts the
 * plan into the system's route table or takes it out again. Preparing reads the gateway from the
 * first line of the route list and fills entry 0; adding and removing then walk the list and skip
 * vacant entries. Preparation has to come first, since adding does nothing while entry 0 is
 * vacant. Gateways are compared as text without spaces, because the table lines pad their octets.
 */
#include "netconf/bypass_routes.h"

#include "netconf/address_text.h"
#include "netconf/netconf_journal.h"
#include "netconf/netconf_log.h"
#include "support/split.h"

namespace vantor {

namespace {

QString withoutSpaces(QString text) {
    return text.remove(u' ');
}

} // namespace

BypassRoutes::BypassRoutes(IpHelperText& text, NetconfJournal* journal)
    : m_text(text), m_journal(journal) {}

void BypassRoutes::reserveRoutes() {
    routerlist.resize(RouterListSize);
}

// Any index other than 0 returns before the plan is touched, so an earlier plan stays as it was.
bool BypassRoutes::routetypeChange(int modeIndex, const QString& bypassAddress) {
    // Only the global mode exists; other modes would need route lists the program does not have.
    return modeIndex == 0 && prepareGlobalRoutes(bypassAddress);
}

std::optional<QString> BypassRoutes::localGateway() {
    QStringList lines;
    m_text.routeList(&lines);
    if (lines.isEmpty())
        return std::nullopt;
    return withoutSpaces(splitPieces(lines.first(), QStringLiteral("|"), 10).at(2));
}

bool BypassRoutes::prepareGlobalRoutes(const QString& bypassAddress) {
    // Clearing the destination is enough to vacate an entry. It happens before the gateway lookup,
    // so that a failed lookup leaves no old plan for addRoutes to apply.
    for (Tmyrouter& entry : routerlist)
        entry.destionation.clear();
    const std::optional<QString> gateway = localGateway();
    if (!gateway) {
        qCDebug(lcNetconf) << "global routes not prepared: the route table cannot be read";
        return false;
    }
    // Entry 0 is assigned by index below, so the list must have its entries by then.
    if (routerlist.isEmpty())
        reserveRoutes();
    // The mask with all bits set limits the route to the single bypass address.
    routerlist[0] = {bypassAddress, QStringLiteral("255.255.255.255"), *gateway};
    qCDebug(lcNetconf) << "global routes prepared through" << *gateway;
    return true;
}

// In an ARP line the first piece is the interface index in hexadecimal and the third the address,
// so "       A " with a matching address gives 10. The first matching line decides.
std::uint32_t BypassRoutes::interfaceForGateway(const QString& gateway) {
    QStringList lines;
    m_text.arpList(&lines);
    for (const QString& line : lines) {
        const QStringList pieces = splitPieces(line, QStringLiteral("|"), 5);
        if (withoutSpaces(pieces.at(2)) != gateway)
            continue;
        bool ok = false;
        const std::uint32_t index = withoutSpaces(pieces.at(0)).toUInt(&ok, 16);
        // An empty gateway can match the " ARP-cache empty." line, whose text is no hexadecimal
        // number, and then ends up here as UnknownInterface.
        return ok ? index : UnknownInterface;
    }
    return UnknownInterface;
}

void BypassRoutes::addRoutes() {
    IpHelperTables& tables = m_text.tables();
    if (!tables.load())
        return;
    const IpTable<RouteRow> table = tables.routes();
    if (table.error != 0 || table.rows.isEmpty())
        return;
    // An existing row serves as the template: fields not set in the loop, such as type, protocol
    // and metric, are taken over from it.
    const RouteRow routeTemplate = table.rows.first();
    if (routerlist.isEmpty() || routerlist.first().destionation.isEmpty())
        return;
    const std::uint32_t interfaceIndex = interfaceForGateway(routerlist.first().gateway);
    for (const Tmyrouter& entry : std::as_const(routerlist)) {
        // Vacant entries drop out here too, because an empty text has one piece instead of four.
        if (!isDottedQuad(entry.destionation))
            continue;
        RouteRow route = routeTemplate;
        route.destination = textToAddress(entry.destionation);
        route.mask = textToAddress(entry.mask);
        route.nextHop = textToAddress(entry.gateway);
        route.interfaceIndex = interfaceIndex;
        if (m_journal)
            m_journal->recordRoute(route);
        const int error = tables.createRoute(route);
        qCDebug(lcNetconf) << "route to" << entry.destionation << "through" << entry.gateway << "on"
                           << interfaceIndex << (error ? "failed" : "added");
        // A route that could not be created is not ours to remove after a crash.
        if (error != 0 && m_journal)
            m_journal->forgetRoute(route);
    }
}

void BypassRoutes::removeRoutes() {
    IpHelperTables& tables = m_text.tables();
    if (!tables.load())
        return;
    const IpTable<RouteRow> table = tables.routes();
    // Leaving here also keeps the journal's records, so the planned routes stay known to it.
    if (table.error != 0)
        return;
    for (const Tmyrouter& entry : std::as_const(routerlist)) {
        if (!isDottedQuad(entry.destionation))
            continue;
        const Ipv4Raw destination = textToAddress(entry.destionation);
        // The row is copied because type and protocol may be changed before it is handed to
        // deleteRoute.
        for (RouteRow row : table.rows) {
            if (row.destination != destination)
                continue;
            // 4 and 18 are also the highest values that routeTypeName and routeProtocolName have
            // names for; larger ones are passed on as 0.
            if (row.type > 4)
                row.type = 0;
            if (row.protocol > 18)
                row.protocol = 0;
            const int error = tables.deleteRoute(row);
            qCDebug(lcNetconf) << "route to" << entry.destionation << "on" << row.interfaceIndex
                               << (error ? "not removed" : "removed");
        }
        if (m_journal)
            m_journal->forgetRoutesTo(destination);
    }
}

// The flag belongs to the caller. It says that addRoutes has run, not that a route exists, since
// addRoutes returns no result.
void applyRoutesOnce(BypassRoutes& routes, bool& routesApplied) {
    if (routesApplied)
        return;
    routes.addRoutes();
    routesApplied = true;
}

// The check matters because removeRoutes goes by destination alone: without an earlier add it
// could delete a route the system had on its own.
void removeAppliedRoutes(BypassRoutes& routes, bool& routesApplied) {
    if (!routesApplied)
        return;
    routes.removeRoutes();
    routesApplied = false;
}

} // namespace vantor
