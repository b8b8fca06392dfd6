#pragma once

#include "support/dialup_port.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vantor {

// The state of the current dial as the monitor reads it: the last notified connection state, or
// the notified error code, or 601 after a status query that failed. The dial-up layer's
// notifications arrive on its own thread; they store here, then call the wake-up, which may only
// hand the news to another thread (it must not touch the user interface itself).
//
// Each dial gets a notifier of its own generation; a late notification of an earlier dial
// (one already hung up and replaced) no longer changes the state of the current one, nor wakes.
class LinkState {
public:
    static constexpr int QueryFailed = 601;

    LinkState() = default;
    // The notifiers may outlive this object: once it is gone they still store, but no longer
    // wake whatever the wake-up pointed at.
    ~LinkState() { setWake({}); }
    LinkState(const LinkState&) = delete;
    LinkState& operator=(const LinkState&) = delete;

    int value() const { return m_shared->value.load(); }
    void set(int value) { m_shared->value.store(value); }

    // Called on the dial-up layer's thread after each stored notification of the current dial.
    // Replacing it waits for a call under way, so whatever the old one used may go afterwards.
    void setWake(std::function<void()> wake) {
        std::lock_guard lock(m_shared->wakeMutex);
        m_shared->wake = std::move(wake);
    }

    // A notifier for a new dial; the state restarts at "open port".
    DialNotifier newDial() {
        const int generation = ++m_shared->generation;
        m_shared->value.store(ras::RASCS_OpenPort);
        return [shared = m_shared, generation](DialHandle, int state, int error) {
            if (shared->generation.load() != generation)
                return;
            shared->value.store(error != 0 ? error : state);
            std::lock_guard lock(shared->wakeMutex);
            if (shared->wake)
                shared->wake();
        };
    }

    // Queries the state of `handle`: 601 first, then the reported state if the query succeeds.
    int query(DialupPort& dialup, DialHandle handle) {
        set(QueryFailed);
        DialConnectStatus status;
        if (handle != 0 && dialup.getConnectStatus(handle, status) == 0)
            set(status.error != 0 ? status.error : status.state);
        return value();
    }

    // The same, but the connection state alone even when an error came with it: a link that
    // dropped for a reason reads "disconnected" here, whatever the reason's code.
    int queryState(DialupPort& dialup, DialHandle handle, int* error = nullptr) {
        set(QueryFailed);
        DialConnectStatus status;
        if (handle != 0 && dialup.getConnectStatus(handle, status) == 0) {
            set(status.state);
            if (error)
                *error = status.error;
        }
        return value();
    }

private:
    struct Shared {
        std::atomic<int> value{QueryFailed};
        std::atomic<int> generation{0};
        std::mutex wakeMutex;
        std::function<void()> wake;
    };
    // Shared with the notifiers, which may outlive this object on the dial-up layer's thread.
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace vantor
