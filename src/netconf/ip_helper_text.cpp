/*
 * Turns the adapter, ARP and route tables into lines of text with "|" between the fields.
 * BypassRoutes and DnsSettings cut these lines again and pick pieces by position, and for adapters
 * also by the distance between lines. Moving a field or a line therefore breaks the gateway,
 * interface or adapter search without any compile error. Failures and empty tables show up as a
 * message line or as an empty list, and the callers react differently to the two.
 */
#include "netconf/ip_helper_text.h"

#include "netconf/address_text.h"
#include "netconf/name_tables.h"

namespace vantor {

namespace {

// printf-style fields: right-aligned ("%16s") for a positive width, left-aligned ("%-6s") for a
// negative one; longer texts are never cut.
QString field(const QString& text, int width) {
    return width >= 0 ? text.rightJustified(width, u' ') : text.leftJustified(-width, u' ');
}

// "%8.8x": at least `digits` upper-case hexadecimal digits with leading zeros.
QString hexDigits(std::uint32_t number, int digits) {
    // With 8 digits, 31 becomes "0000001F"; with 1 digit it is "1F".
    return QStringLiteral("%1").arg(number, digits, 16, QLatin1Char('0')).toUpper();
}

// "%5.5d": at least `digits` decimal digits with leading zeros.
QString decimalDigits(std::uint32_t number, int digits) {
    return QStringLiteral("%1").arg(number, digits, 10, QLatin1Char('0'));
}

// Calling first() on an empty list is not allowed, so a missing gateway or server becomes empty
// text and later a blank field.
QString first(const QStringList& list) {
    return list.isEmpty() ? QString() : list.first();
}

} // namespace

// The adapter name has to stay the first piece, as DnsSettings builds the registry key from it.
QString IpHelperText::adapterNameLine(const AdapterRow& row) {
    return row.adapterName + u'|' + row.description + u'|' + row.friendlyName;
}

// The gateway is the fifth piece, which localAdapterName relies on. Widths are only minimums:
// "Ethernet" overruns its 6 characters and a six-byte hardware address its 16, so the line can
// only be cut at "|", not by column.
QString IpHelperText::adapterDetailLine(const AdapterRow& row) {
    // "%8.8x|%-6s|%16s|%2d|%16s|%16s|%16s|%16s|%-30s"
    return hexDigits(row.interfaceIndex, 8) + u'|' +
           field(interfaceTypeName(row.interfaceType), -6) + u'|' +
           field(hardwareAddressText(row.hardwareAddress), 16) + u'|' +
           field(QString::number(row.dhcpEnabled ? 1 : 0), 2) + u'|' +
           field(first(row.gateways), 16) + u'|' + field(first(row.dhcpServers), 16) + u'|' +
           field(first(row.primaryWinsServers), 16) + u'|' + field(first(row.dnsServers), 16) +
           u'|' + field(operationalStatusName(row.operationalStatus), -30);
}

QString IpHelperText::adapterAddressLine(const AdapterRow& row) {
    QString line = QString::number(row.addresses.size()) + QStringLiteral(" IP Addresse(s): ");
    for (const AdapterAddress& address : row.addresses)
        line += address.address + u'/' + address.mask + QStringLiteral(" | ");
    return line;
}

// interfaceForGateway reads the first piece as a hexadecimal index and the third as the address.
// Index 10 is written as "A" after seven spaces.
QString IpHelperText::arpLine(const ArpRow& row) {
    // "%8x | %12s | %16s| %10s"
    return field(hexDigits(row.interfaceIndex, 1), 8) + QStringLiteral(" | ") +
           field(hardwareAddressText(row.hardwareAddress), 12) + QStringLiteral(" | ") +
           field(addressToText(row.address), 16) + QStringLiteral("| ") +
           field(arpTypeName(row.type), 10);
}

QString IpHelperText::routeLine(const RouteRow& row) {
    // "%15s|%15s|%15s|%8.8x|%7s|   %5.5d|    %7s|        %2.2d"
    return field(addressToText(row.destination), 15) + u'|' + field(addressToText(row.mask), 15) +
           u'|' + field(addressToText(row.nextHop), 15) + u'|' + hexDigits(row.interfaceIndex, 8) +
           u'|' + field(routeTypeName(row.type), 7) + QStringLiteral("|   ") +
           decimalDigits(row.nextHopAs, 5) + QStringLiteral("|    ") +
           field(routeProtocolName(row.protocol), 7) + QStringLiteral("|        ") +
           decimalDigits(row.metric1, 2);
}

void IpHelperText::adapterList(QStringList* lines) {
    if (!lines)
        return;
    lines->clear();
    if (!m_tables.load()) {
        // Unlike the ARP and route lists, this one reports unreachable tables as a line of text.
        lines->append(m_tables.errorMessage(m_tables.notSupported()));
        return;
    }
    const IpTable<AdapterRow> table = m_tables.adapters();
    if (table.error != 0) {
        lines->append(m_tables.errorMessage(table.error));
        return;
    }
    if (table.rows.isEmpty()) {
        lines->append(QStringLiteral("no entries."));
        return;
    }
    // The searches count upwards from a match: the name is one line above the detail line and two
    // above the address line. Leaving out the address line does not disturb this, since it follows
    // both.
    for (const AdapterRow& row : table.rows) {
        lines->append(adapterNameLine(row));
        lines->append(adapterDetailLine(row));
        if (!row.addresses.isEmpty())
            lines->append(adapterAddressLine(row));
        lines->append(QStringLiteral("  "));
    }
}

void IpHelperText::arpList(QStringList* lines) {
    if (!lines)
        return;
    lines->clear();
    if (!m_tables.load())
        return;
    const IpTable<ArpRow> table = m_tables.arpCache();
    if (table.error != 0) {
        lines->append(m_tables.errorMessage(table.error));
        return;
    }
    if (table.rows.isEmpty()) {
        // The message has no "|", so its third piece is empty and cannot match a real gateway
        // address.
        lines->append(QStringLiteral(" ARP-cache empty."));
        return;
    }
    for (const ArpRow& row : table.rows)
        lines->append(arpLine(row));
}

void IpHelperText::routeList(QStringList* lines) {
    if (!lines)
        return;
    lines->clear();
    if (!m_tables.load())
        return;
    const IpTable<RouteRow> table = m_tables.routes();
    // The table is read in one request here, so a failure is the failure of the size request:
    // the list stays empty and the local gateway cannot be found.
    if (table.error != 0)
        return;
    // An empty table is not a failure: its line makes localGateway return empty text, while an
    // empty list makes it return std::nullopt and stops the preparation.
    if (table.rows.isEmpty()) {
        lines->append(QStringLiteral("no entries."));
        return;
    }
    // The order of the rows is kept, which matters because localGateway looks at the first line
    // only.
    for (const RouteRow& row : table.rows)
        lines->append(routeLine(row));
}

} // namespace vantor
