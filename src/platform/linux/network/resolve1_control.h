#pragma once

#include "netd/resolved_dns.h"
#include "support/resolver_control.h"

#include <chrono>

namespace vantor {

// systemd-resolved, told over the system bus (org.freedesktop.resolve1) by the process itself:
// no child program, so nothing found through PATH runs with this process's rights. Servers must be
// IPv4 address texts; a list with anything else is refused whole. A point-to-point link (the
// tunnel's TUN interface, a PPP link) also gets every name no other link claims routed to it.
class Resolve1Control : public ResolverControl {
public:
    explicit Resolve1Control(
        std::chrono::milliseconds callTimeout = netd::ResolvedDns::DefaultTimeout);

    bool available() const override;
    bool setServers(const QString& interfaceName, const QStringList& servers) override;
    bool revert(const QString& interfaceName) override;

private:
    // The port's available() is const; asking needs the connection, opened on first use.
    mutable netd::ResolvedDns m_dns;
};

} // namespace vantor
