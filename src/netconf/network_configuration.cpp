/*
 * Builds the parts of the network configuration over one shared journal, or over none when no
 * journal file is given.
 */
#include "netconf/network_configuration.h"

#include "netconf/netconf_log.h"
#include "support/resolver_control.h"

namespace vantor {

Q_LOGGING_CATEGORY(lcNetconf, "vantor.netconf")

namespace {

std::unique_ptr<NetconfJournal> journalOn(JournalFile* file) {
    return file ? std::make_unique<NetconfJournal>(*file) : nullptr;
}

} // namespace

// Members are set up in the order of their declaration, and m_routes and m_dns are built on m_text
// and m_journal, so those two must stay declared first.
NetworkConfiguration::NetworkConfiguration(IpHelperTables& tables, RegistryStore& registry,
                                           ResolverControl* resolver, JournalFile* journal)
    : m_text(tables), m_journal(journalOn(journal)), m_routes(m_text, m_journal.get()),
      m_dns(m_text, m_routes, registry, resolver, m_journal.get()), m_resolver(resolver) {}

NetworkConfiguration::~NetworkConfiguration() = default;

void NetworkConfiguration::keepDnsChanges() {
    if (m_journal)
        m_journal->forgetAllDns();
    if (m_resolver)
        m_resolver->keepChanges();
}

} // namespace vantor
