#pragma once

#include "support/ip_helper_tables.h"

#include <QStringList>

namespace vantor {

// The three IPv4 tables as lists of text lines in fixed formats. The routing and DNS settings find
// gateways, interface indexes and adapter names by cutting these lines at "|", so the formats
// are a contract. Each list operation first empties the list it is given and does nothing when
// given none; every call reads the system's table afresh.
class IpHelperText {
public:
    explicit IpHelperText(IpHelperTables& tables) : m_tables(tables) {}

    IpHelperTables& tables() { return m_tables; }

    // Reaches the tables once; whether they can be reached.
    bool load() { return m_tables.load(); }

    // Per adapter: name line ("name|description|"), detail line, address line (only with
    // addresses), and a line of two spaces. "no entries." without adapters.
    void adapterList(QStringList* lines);
    // One line per ARP entry; " ARP-cache empty." without entries.
    void arpList(QStringList* lines);
    // One line per route, lowest destination first; "no entries." without routes. Stays empty
    // when the table cannot be read.
    void routeList(QStringList* lines);

    // The line formats, one row each.
    static QString adapterNameLine(const AdapterRow& row);
    static QString adapterDetailLine(const AdapterRow& row);
    static QString adapterAddressLine(const AdapterRow& row);
    static QString arpLine(const ArpRow& row);
    static QString routeLine(const RouteRow& row);

private:
    IpHelperTables& m_tables;
};

} // namespace vantor
