#pragma once

#include "tunnel/io/route_changes.h"
#include "tunnel/network_privileges.h"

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
    static JournalEntry ofDns(int interfaceIndex) {
        JournalEntry entry;
        entry.kind = Kind::Dns;
        entry.interfaceIndex = interfaceIndex;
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

// The broker's record of its outstanding changes, written durably (a whole new file, synced,
// renamed over the old one) before each change is made and after each is undone. What it holds
// when the broker starts is what a broker that died left behind.
class BrokerJournal {
public:
    explicit BrokerJournal(std::string path) : path_(std::move(path)) {}

    // The entries of the file (none when it does not exist); lines that cannot be read are
    // skipped and counted in `unreadable`. Empty, or why the file could not be read.
    std::string load(std::vector<JournalEntry>& entries, int* unreadable = nullptr) const;
    // Replaces the file's contents with `entries` (the file goes when there are none).
    std::string save(const std::vector<JournalEntry>& entries) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace vantor::netd
