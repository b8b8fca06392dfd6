// What a broker that died left behind, undone before the next one lets anyone in.
#include "netd/broker.h"
#include "netd/link_facts.h"
#include "netd/resolv_conf_file.h"
#include "netd/resolved_dns.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace vantor::netd {

int Broker::recover() {
    std::vector<JournalEntry> left;
    int unreadable = 0;
    bool cut = false;
    if (const std::string error = journal_.load(left, &unreadable, &cut); !error.empty())
        std::fprintf(stderr, "vantor-netd: cannot read the journal: %s\n", error.c_str());
    if (unreadable)
        std::fprintf(stderr, "vantor-netd: %d unreadable journal lines skipped\n", unreadable);
    if (cut)
        std::fprintf(stderr,
                     "vantor-netd: the journal is longer than any this broker writes; only its "
                     "first %zu entries are undone\n",
                     left.size());
    // The same change twice is undone once.
    std::vector<JournalEntry> distinct;
    for (const JournalEntry& entry : left)
        if (std::find(distinct.begin(), distinct.end(), entry) == distinct.end())
            distinct.push_back(entry);
    outstanding_.clear();
    orphans_.clear();
    int undone = 0;
    // In reverse: routes through a tunnel before the one that carried it.
    for (auto entry = distinct.rbegin(); entry != distinct.rend(); ++entry) {
        if (entry->kind == JournalEntry::Kind::Guard) {
            // The guard stays closed for its user to come back for it.
            outstanding_.insert(outstanding_.begin(), *entry);
            orphans_.push_back(
                OrphanGuard{*entry, std::chrono::steady_clock::now() + limits_.guardGrace});
            continue;
        }
        ++undone;
        if (entry->kind == JournalEntry::Kind::Route) {
            tunnel::deleteRoute(entry->route);
        } else if (entry->kind == JournalEntry::Kind::Tun) {
            deleteTunInterface(entry->interfaceIndex);
        } else if (entry->kind == JournalEntry::Kind::ResolvConf) {
            putBackResolvConf(entry->saved);
        } else if (!interfaceExists(entry->interfaceIndex)) {
            // A link that went took its servers with it.
        } else {
            // Given back on the resolver's worker: the broker is ready meanwhile, and the entry
            // stays in the journal until resolved has it.
            recoverDns(*entry);
        }
    }
    // A machine that went down with a tunnel up kept no journal (it lives in /run), but the
    // resolver file's copy beside it survived.
    if (resolvConf_)
        if (const std::string error = resolvConf_->putBackKept(); !error.empty())
            std::fprintf(stderr, "vantor-netd: %s\n", error.c_str());
    journal_.save(outstanding_);
    adoptLeftGre();
    // The table as the kept guards say (without the tunnels that went with the dead broker's
    // callers), or none at all: a table without a journal entry is a leftover too.
    if (const std::string error = refreshFirewall(true); !error.empty())
        std::fprintf(stderr, "vantor-netd: cannot restore the firewall table: %s\n", error.c_str());
    if (undone)
        std::fprintf(stderr, "vantor-netd: undid %d changes a previous run left behind\n", undone);
    if (!orphans_.empty())
        std::fprintf(stderr, "vantor-netd: keeping %zu guards a previous run left behind\n",
                     orphans_.size());
    return undone;
}

} // namespace vantor::netd
