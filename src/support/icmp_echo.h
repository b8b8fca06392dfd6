#pragma once

#include <QString>
#include <chrono>

namespace vantor {

// Port: one ICMP echo request and its reply. Implementations are safe for concurrent calls from
// any number of threads; each call is independent of the others.
class IcmpEcho {
public:
    enum class Failure {
        None,        // a reply came back
        NoReply,     // nothing matching arrived within the wait
        NotResolved, // the host name has no IPv4 address
        SendFailed,  // the request could not be sent (no route, ...)
        Unavailable, // no ICMP socket could be opened at all
    };

    struct Reply {
        bool ok = false;
        // Round trip of the reply; for a failure, the time spent waiting.
        std::chrono::microseconds rtt{0};
        Failure failure = Failure::NoReply;

        int rttMs() const { return int(rtt.count() / 1000); }
        bool unavailable() const { return failure == Failure::Unavailable; }
    };

    virtual ~IcmpEcho() = default;

    // Sends one echo request with `dataBytes` bytes of payload and the given time to live to
    // `host` (dotted quad or a name, resolved first to its first IPv4 address) and waits up to
    // `wait` for the matching reply.
    virtual Reply echo(const QString& host, int dataBytes, int ttl,
                       std::chrono::milliseconds wait) = 0;
};

} // namespace vantor
