#pragma once

#include "support/dialup_port.h"

#include <atomic>
#include <memory>

namespace vantor {

// The state of the current dial as the monitor reads it: the last notified connection state, or
// the notified error code, or 601 after a status query that failed. The dial-up layer's
// notifications arrive on its own thread and only store here.
//
// Each dial gets a notifier of its own generation; a late notification of an earlier dial
// (one already hung up and replaced) no longer changes the state of the current one.
class LinkState {
public:
    static constexpr int QueryFailed = 601;

    int value() const { return m_shared->value.load(); }
    void set(int value) { m_shared->value.store(value); }

    // A notifier for a new dial; the state restarts at "open port".
    DialNotifier newDial() {
        const int generation = ++m_shared->generation;
        m_shared->value.store(ras::RASCS_OpenPort);
        return [shared = m_shared, generation](DialHandle, int state, int error) {
            if (shared->generation.load() == generation)
                shared->value.store(error != 0 ? error : state);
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

private:
    struct Shared {
        std::atomic<int> value{QueryFailed};
        std::atomic<int> generation{0};
    };
    // Shared with the notifiers, which may outlive this object on the dial-up layer's thread.
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace vantor
