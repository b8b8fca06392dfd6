#pragma once

#include "tunnel/base/clock.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vantor::tunnel {

// When each of many calls next wants its timer, so a gateway's wake-up costs what has come due
// rather than what exists: a min-heap of (time, call, sequence) in which a call's newer entry
// makes its older ones stale. Stale entries are skipped as they reach the top, and the heap is
// rebuilt when they outnumber the live ones, so its size stays proportional to the calls
// whatever the traffic. Keys may be reused once cancelled: the sequence tells an old entry
// from a new one. One thread only.
template <typename Key, typename Hash = std::hash<Key>> class DeadlineQueue {
public:
    // Makes sure `key` is woken no later than `at`. An entry for an earlier time is kept: the
    // key is woken then, finds nothing due and is scheduled again. A keepalive pushed back by
    // every packet from the peer therefore costs no heap work per packet, only one early
    // wake-up per interval. No time (nothing to wait for) keeps whatever entry there is.
    void schedule(const Key& key, Deadline at) {
        if (!at)
            return;
        Live& live = live_[key];
        if (live.pending && live.at <= *at)
            return;
        if (!live.pending)
            ++pending_;
        live = Live{*at, ++sequence_, true};
        heap_.push_back(Entry{*at, key, live.sequence});
        std::push_heap(heap_.begin(), heap_.end(), later);
        if (heap_.size() > 2 * pending_ + CompactSlack)
            compact();
    }

    // The key is gone (or wants no timer): its entries do nothing when they come due.
    void cancel(const Key& key) {
        if (const auto found = live_.find(key); found != live_.end()) {
            if (found->second.pending)
                --pending_;
            live_.erase(found);
        }
    }

    // The earliest live entry's time; stale entries at the top are dropped on the way.
    Deadline next() {
        dropStale();
        if (heap_.empty())
            return std::nullopt;
        return heap_.front().at;
    }

    // The key of the earliest live entry whose time has come, taken out of the queue; nothing
    // when none is due. The caller does the key's work and schedules it again.
    std::optional<Key> popDue(TimePoint now) {
        dropStale();
        if (heap_.empty() || heap_.front().at > now)
            return std::nullopt;
        std::pop_heap(heap_.begin(), heap_.end(), later);
        const Key key = heap_.back().key;
        heap_.pop_back();
        // Kept in the table with nothing pending rather than erased: the key is scheduled again
        // at once, and a fresh node each time would allocate on every wake-up of every call.
        live_.find(key)->second.pending = false;
        --pending_;
        return key;
    }

    std::size_t scheduled() const { return pending_; }   // keys with an entry
    std::size_t entries() const { return heap_.size(); } // live and stale together

private:
    // Rebuilding is linear, so with at least this many stale entries per rebuild its cost
    // per schedule() stays constant.
    static constexpr std::size_t CompactSlack = 64;

    struct Entry {
        TimePoint at;
        Key key;
        std::uint64_t sequence;
    };
    struct Live {
        TimePoint at;
        std::uint64_t sequence = 0;
        bool pending = false; // an entry of this sequence is in the heap
    };
    static bool later(const Entry& a, const Entry& b) { return a.at > b.at; }

    bool isStale(const Entry& entry) const {
        const auto found = live_.find(entry.key);
        return found == live_.end() || !found->second.pending ||
               found->second.sequence != entry.sequence;
    }
    void dropStale() {
        while (!heap_.empty() && isStale(heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            heap_.pop_back();
        }
    }
    void compact() {
        std::erase_if(heap_, [this](const Entry& entry) { return isStale(entry); });
        std::make_heap(heap_.begin(), heap_.end(), later);
    }

    std::vector<Entry> heap_;
    std::unordered_map<Key, Live, Hash> live_;
    std::uint64_t sequence_ = 0;
    std::size_t pending_ = 0;
};

} // namespace vantor::tunnel
