#pragma once

#include <QString>
#include <cstdint>

namespace vantor {

// The names shown in the table texts; an index out of a table's range gives an empty name.
QString arpTypeName(std::uint32_t type);           // 1 to 4: "Other" ... "Static"
QString routeTypeName(std::uint32_t type);         // 1 to 4: "other" ... "remote"
QString routeProtocolName(std::uint32_t protocol); // 1 to 18: "OTHER" ... "NOT_DOD"
QString interfaceTypeName(std::uint32_t type);     // IANA interface types 1 to 145
QString operationalStatusName(int status);         // 0: "IF_OPER_STATUS_NONE"

} // namespace vantor
