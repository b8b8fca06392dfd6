#include "tunnel/io/name_resolver.h"

#include <arpa/inet.h>
#include <mutex>
#include <thread>

namespace vantor::tunnel {

// What a lookup thread shares with its owner: the loop to answer on, cleared when the owner
// goes, so a late answer has nowhere to land.
struct NameResolver::Shared {
    std::mutex mutex;
    EngineLoop* loop = nullptr;
};

NameResolver::NameResolver(EngineLoop& loop) : shared_(std::make_shared<Shared>()) {
    shared_->loop = &loop;
}

NameResolver::~NameResolver() {
    std::lock_guard lock(shared_->mutex);
    shared_->loop = nullptr;
}

void NameResolver::resolve(const std::string& host, std::uint16_t port, Done done) {
    in_addr dotted{};
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        UdpAddress address;
        address.address.sin_family = AF_INET;
        address.address.sin_addr = dotted;
        address.address.sin_port = htons(port);
        std::lock_guard lock(shared_->mutex);
        shared_->loop->post([done = std::move(done), address] { done(address); });
        return;
    }
    // One short-lived thread per lookup: dials are rare, and a detached thread is the only way
    // to walk away from a getaddrinfo that hangs.
    std::thread([shared = shared_, host, port, done = std::move(done)]() mutable {
        auto address = resolveUdp(host, port);
        std::lock_guard lock(shared->mutex);
        if (shared->loop)
            shared->loop->post(
                [done = std::move(done), address = std::move(address)] { done(address); });
    }).detach();
}

} // namespace vantor::tunnel
