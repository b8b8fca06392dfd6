#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/base/clock.h"
#include "tunnel/io/udp_socket.h"
#include "tunnel/ppp/auth_protocol.h"

#include <chrono>
#include <deque>
#include <optional>

namespace vantor::tunnel {

// Misbehaviour a line gateway can be told to show, so that callers can be tested against every
// way a real server fails them. Each fault shows in the caller as its own dial error.
struct GatewayFaults {
    bool refuseAuth = false; // every caller is refused (PAP Nak, CHAP Failure, MS-CHAPv2 E=691)
    bool refuseIpcp = false; // no address for anyone: the caller's address request is rejected
    bool silent = false;     // every datagram from callers is ignored
    std::chrono::milliseconds delay{0}; // every datagram to callers leaves this much later
    // Offer only this authentication protocol (it must still be one the caller accepts).
    std::optional<AuthProtocol> onlyAuth;

    bool operator==(const GatewayFaults&) const = default;
};

// The protocols a gateway demands of a new caller: its own set, or only the one a fault names.
AuthSet offeredAuth(const AuthSet& required, const GatewayFaults& faults);

// Datagrams held back until their time has come, in the order they were queued: a slow gateway
// stays responsive to everything else, and the engine thread never sleeps.
class DelayedDatagrams {
public:
    void push(TimePoint due, const UdpAddress& to, Bytes datagram);
    // Hands every datagram whose time has come to `send`, oldest first.
    template <typename Send> void sendDue(TimePoint now, Send&& send) {
        while (!queue_.empty() && queue_.front().due <= now) {
            Entry entry = std::move(queue_.front());
            queue_.pop_front();
            send(entry.to, entry.datagram);
        }
    }
    Deadline nextDeadline() const;
    void clear() { queue_.clear(); }
    bool empty() const { return queue_.empty(); }

private:
    struct Entry {
        TimePoint due;
        UdpAddress to;
        Bytes datagram;
    };
    std::deque<Entry> queue_;
};

} // namespace vantor::tunnel
