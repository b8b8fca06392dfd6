#pragma once

#include "netd/resolved_dns.h"
#include "tunnel/io/route_changes.h"
#include "tunnel/network_privileges.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor::netd {

// One change the broker has made to the machine and not yet undone.
struct JournalEntry {
    enum class Kind { Route, Dns, ResolvConf, Guard, Tun };
    Kind kind = Kind::Route;
    tunnel::IpRoute route; // Route
    // Dns: the link whose servers were set; Tun: a TUN interface the broker made, deleted by its
    // index whatever it is called now once its connection is gone (it may have been made
    // persistent)
    int interfaceIndex = 0;
    // Dns on an adapter: its servers and domains before the change, which is what it gets back
    // (a tunnel's link is reverted to nothing of ours instead). Kept in the entry written before
    // the change, so a broker that died before making it gives the link back what it has anyway.
    std::optional<ResolvedDns::LinkDns> savedDns;
    // Guard: whose it is and what it lets through; a broker that starts after one died keeps it
    // until that user comes back for it or the grace period ends.
    unsigned uid = 0;
    tunnel::GuardState guard;
    std::string saved; // ResolvConf: what the resolver file held before (one word)
    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;

    static JournalEntry ofRoute(const tunnel::IpRoute& route) {
        JournalEntry entry;
        entry.route = route;
        return entry;
    }
    static JournalEntry ofDns(int interfaceIndex,
                              std::optional<ResolvedDns::LinkDns> saved = std::nullopt) {
        JournalEntry entry;
        entry.kind = Kind::Dns;
        entry.interfaceIndex = interfaceIndex;
        entry.savedDns = std::move(saved);
        return entry;
    }
    static JournalEntry ofTun(int interfaceIndex) {
        JournalEntry entry;
        entry.kind = Kind::Tun;
        entry.interfaceIndex = interfaceIndex;
        return entry;
    }
    static JournalEntry ofResolvConf(std::string saved) {
        JournalEntry entry;
        entry.kind = Kind::ResolvConf;
        entry.saved = std::move(saved);
        return entry;
    }
    static JournalEntry ofGuard(unsigned uid, const tunnel::GuardState& guard) {
        JournalEntry entry;
        entry.kind = Kind::Guard;
        entry.uid = uid;
        entry.guard = guard;
        return entry;
    }
};

// More than a broker ever writes (its limits allow some 1 600 entries at once): a longer file is
// not all its own making, and what lies beyond is left unread so that a start stays short.
inline constexpr std::size_t MaxJournalEntries = 4096;
inline constexpr std::size_t MaxJournalBytes = 1 << 20;

// The broker's record of its outstanding changes, written durably (a whole new file, synced,
// renamed over the old one) before each change is made and after each is undone. What it holds
// when the broker starts is what a broker that died left behind.
class BrokerJournal {
public:
    explicit BrokerJournal(std::string path) : path_(std::move(path)) {}

    // The entries of the file (none when it does not exist), at most MaxJournalEntries of its
    // first MaxJournalBytes; lines that cannot be read are skipped and counted in `unreadable`,
    // and `cut` says whether the file went on beyond. Empty, or why the file could not be read.
    std::string load(std::vector<JournalEntry>& entries, int* unreadable = nullptr,
                     bool* cut = nullptr) const;
    // Replaces the file's contents with `entries` (the file goes when there are none).
    std::string save(const std::vector<JournalEntry>& entries) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace vantor::netd
