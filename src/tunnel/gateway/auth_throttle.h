#pragma once

#include "tunnel/base/clock.h"
#include "tunnel/ppp/ipcp.h"

#include <cstddef>
#include <map>
#include <string>

namespace vantor::tunnel {

struct AuthThrottleLimits {
    // The answer to a failed attempt is held back this long, doubling with each further failure
    // of the same source (or of the same account from that source), up to maxDelay.
    Duration firstDelay = std::chrono::seconds(1);
    Duration maxDelay = std::chrono::seconds(8);
    // After this many failures a source, or an account from that source, is refused without a
    // check for the lockout time.
    int failuresBeforeLockout = 8;
    Duration lockout = std::chrono::minutes(5);
    // Failures of one account from every source slow its refusals by this much each, up to
    // accountMaxDelay: guessing from many addresses gets slower, yet the account is never
    // refused, so nobody can lock a user out from an address of their own.
    Duration accountStep = std::chrono::milliseconds(100);
    Duration accountMaxDelay = std::chrono::seconds(2);
    // Failures are forgotten this long after the last one; the tables keep at most this many
    // entries each, the stalest going first.
    Duration forgetAfter = std::chrono::minutes(15);
    std::size_t maxEntries = 4096;
};

// Who failed to authenticate, and how much to slow them down: per source address, per account
// and source together, and per account. Bounded in memory whatever names and addresses come.
// Driven by the times it is given; the gateway's thread only.
class AuthThrottle {
public:
    explicit AuthThrottle(AuthThrottleLimits limits = {}) : limits_(limits) {}

    // Whether an attempt is turned away without checking the password: its source, or this
    // account from its source, failed too often lately.
    bool refuses(Ipv4 source, const std::string& account, TimePoint now);
    // Records a checked attempt; how long its answer is held back (zero for a success).
    Duration record(Ipv4 source, const std::string& account, bool granted, TimePoint now);
    // The delay a refusal without a check is answered after.
    Duration refusalDelay() const { return limits_.maxDelay; }
    std::size_t entries() const { return bySource_.size() + byPair_.size() + byAccount_.size(); }

private:
    struct Failures {
        int count = 0;
        TimePoint last{};
        TimePoint lockedUntil{};
    };
    template <typename Key>
    Failures* find(std::map<Key, Failures>& table, const Key& key, TimePoint now);
    template <typename Key>
    Failures& fail(std::map<Key, Failures>& table, const Key& key, TimePoint now);
    Duration delayFor(int failures) const;

    AuthThrottleLimits limits_;
    std::map<Ipv4, Failures> bySource_;
    std::map<std::pair<std::string, Ipv4>, Failures> byPair_;
    std::map<std::string, Failures> byAccount_;
};

} // namespace vantor::tunnel
