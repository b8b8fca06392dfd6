#include "tunnel/gateway/auth_throttle.h"

#include <algorithm>

namespace vantor::tunnel {

template <typename Key>
AuthThrottle::Failures* AuthThrottle::find(std::map<Key, Failures>& table, const Key& key,
                                           TimePoint now) {
    const auto found = table.find(key);
    if (found == table.end())
        return nullptr;
    if (now - found->second.last >= limits_.forgetAfter && now >= found->second.lockedUntil) {
        table.erase(found);
        return nullptr;
    }
    return &found->second;
}

template <typename Key>
AuthThrottle::Failures& AuthThrottle::fail(std::map<Key, Failures>& table, const Key& key,
                                           TimePoint now) {
    Failures* failures = find(table, key, now);
    if (!failures) {
        if (table.size() >= limits_.maxEntries) {
            // Full: the entry failed longest ago goes. A linear pass, but only when a new
            // entry comes into a full table.
            const auto stalest =
                std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
                    return a.second.last < b.second.last;
                });
            table.erase(stalest);
        }
        failures = &table[key];
    }
    ++failures->count;
    failures->last = now;
    if (failures->count >= limits_.failuresBeforeLockout)
        failures->lockedUntil = now + limits_.lockout;
    return *failures;
}

Duration AuthThrottle::delayFor(int failures) const {
    if (failures <= 0)
        return Duration::zero();
    Duration delay = limits_.firstDelay;
    for (int i = 1; i < failures && delay < limits_.maxDelay; ++i)
        delay *= 2;
    return std::min(delay, limits_.maxDelay);
}

bool AuthThrottle::refuses(Ipv4 source, const std::string& account, TimePoint now) {
    const Failures* ofSource = find(bySource_, source, now);
    if (ofSource && now < ofSource->lockedUntil)
        return true;
    const Failures* ofPair = find(byPair_, std::pair(account, source), now);
    return ofPair && now < ofPair->lockedUntil;
}

Duration AuthThrottle::record(Ipv4 source, const std::string& account, bool granted,
                              TimePoint now) {
    if (granted) {
        // The account's owner is back from this source: its own mistakes there are forgiven.
        // The source's count stays, so a guesser with an account of its own gains nothing.
        byPair_.erase(std::pair(account, source));
        return Duration::zero();
    }
    const int ofSource = fail(bySource_, source, now).count;
    const int ofPair = fail(byPair_, std::pair(account, source), now).count;
    Failures& ofAccount = fail(byAccount_, account, now);
    // The account's own count never locks it: only its delay grows, and only a little.
    ofAccount.lockedUntil = {};
    const Duration accountDelay =
        std::min(limits_.accountStep * ofAccount.count, limits_.accountMaxDelay);
    return std::max(delayFor(std::max(ofSource, ofPair)), accountDelay);
}

} // namespace vantor::tunnel
