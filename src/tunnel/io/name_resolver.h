#pragma once

#include "tunnel/io/engine_loop.h"
#include "tunnel/io/udp_socket.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantor::tunnel {

// Looks up a server's name off the engine's thread: getaddrinfo can wait many seconds for a
// DNS server that does not answer, and the loop must keep serving hang-ups and timers (and the
// other links of a gateway) meanwhile. A dotted address needs no lookup and is answered at once.
class NameResolver {
public:
    using Done = std::function<void(std::optional<UdpAddress>)>;

    explicit NameResolver(EngineLoop& loop);
    // A lookup still running finishes on its own thread; its answer is dropped.
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    // Loop thread only. `done` runs later on the loop's thread, never from inside this call.
    void resolve(const std::string& host, std::uint16_t port, Done done);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace vantor::tunnel
