#pragma once

#include "netconf/bypass_routes.h"
#include "netconf/dns_settings.h"
#include "netconf/ip_helper_text.h"
#include "netconf/netconf_journal.h"

#include <memory>

namespace vantor {

class JournalFile;
class RegistryStore;
class ResolverControl;

// The network configuration of the main window: the IP helper tables and their texts, the
// routes kept outside the tunnel, and the DNS settings, sharing one journal of changes.
class NetworkConfiguration {
public:
    NetworkConfiguration(IpHelperTables& tables, RegistryStore& registry,
                         ResolverControl* resolver = nullptr, JournalFile* journal = nullptr);
    ~NetworkConfiguration();

    IpHelperText& text() { return m_text; }
    BypassRoutes& routes() { return m_routes; }
    DnsSettings& dns() { return m_dns; }

    // Reaches the system's tables; whether they can be reached.
    bool loadIpHelper() { return m_text.load(); }

    // The end of a run that did not die: the DNS servers the user chose stay in the system, so
    // they are not undone at the next start.
    void keepDnsChanges();

private:
    IpHelperText m_text;
    std::unique_ptr<NetconfJournal> m_journal;
    BypassRoutes m_routes;
    DnsSettings m_dns;
    ResolverControl* m_resolver;
};

} // namespace vantor
