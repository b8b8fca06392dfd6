#pragma once

#include <QString>
#include <QStringList>

namespace vantor {

// Whether systemd-resolved runs (its control socket is present).
bool resolvedRuns(const QString& runDirectory = QStringLiteral("/run/systemd/resolve"));

// The IPv4 DNS servers the system's resolver uses for an interface: systemd-resolved's list for
// that link when it runs and has one, else its global list, else the "nameserver" lines of
// /etc/resolv.conf. Addresses as plain dotted texts, in order.
QStringList systemDnsServers(int interfaceIndex);

// The IPv4 "nameserver" addresses of a resolv.conf text.
QStringList resolvConfServers(const QByteArray& text);

} // namespace vantor
