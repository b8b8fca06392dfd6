#pragma once

#include <QStringView>

namespace vantor {

// Whether a text is a node as the service may name one: "host" or "host:port", the host a DNS
// name (letters, digits and "-" in dot-separated labels, the last label not all digits) or a
// dotted IPv4 address, the port 1 to 65535 in plain digits. Nothing else is allowed, so a node
// can only ever become the host part of a URL: no "/", "@", "?", "#", spaces or control
// characters.
bool isNodeAddress(QStringView text);

} // namespace vantor
