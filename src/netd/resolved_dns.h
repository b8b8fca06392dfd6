#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sd_bus;
struct sd_bus_message;

namespace vantor::netd {

// systemd-resolved's per-link DNS servers through org.freedesktop.resolve1 on the system bus.
// Spoken directly over D-Bus rather than through `resolvectl`, so a privileged process never
// runs a program found through a PATH someone else may have set.
//
// Every call waits for its reply no longer than the call timeout: a resolved that is stuck, or
// a bus that stopped answering, costs that much and no more. The connection is opened on first
// use, kept, and opened again once when it turns out to have been closed. One thread at a time:
// an sd-bus connection is not shared between threads.
class ResolvedDns {
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{3000};
    // resolved keeps a few servers per link; a longer list is a caller's mistake.
    static constexpr std::size_t MaxServers = 8;

    explicit ResolvedDns(std::chrono::milliseconds callTimeout = DefaultTimeout);
    ~ResolvedDns();
    ResolvedDns(const ResolvedDns&) = delete;
    ResolvedDns& operator=(const ResolvedDns&) = delete;

    // Whether resolved runs: the system bus can be reached and the name org.freedesktop.resolve1
    // has an owner, in this process's network namespace.
    bool available();

    // Makes `servers` (IPv4, host byte order, 1 to MaxServers, each usable as a unicast
    // destination) the link's DNS servers, in that order. With `routeAllNames` the link first gets
    // the routing-only domain "~.", so resolved sends it every name no other link claims, and then
    // the default route for names (where resolved has that setting): right for the tunnel, whose
    // servers are the point of the connection. A LAN adapter keeps the
    // domains its own network configuration gave it (its search domains from DHCP, say), which
    // setting domains would throw away. Empty on success, else why it failed (for a refusal by
    // resolved, the D-Bus error name and message).
    std::string setLinkDns(int interfaceIndex, const std::vector<std::uint32_t>& servers,
                           bool routeAllNames);

    // Gives the link back what the system configured for it (servers and domains).
    std::string revertLink(int interfaceIndex);

private:
    // Fills in a method call's arguments; a negative errno on failure.
    using Arguments = std::function<int(sd_bus_message*)>;

    bool resolverSharesOurLinks();
    std::string connect();
    void disconnect();
    // `unknownMethod`, when given, tells whether the peer has no such method.
    std::string call(const char* destination, const char* path, const char* interface,
                     const char* member, const Arguments& arguments, sd_bus_message** reply,
                     bool* unknownMethod = nullptr);
    std::string callManager(const char* member, const Arguments& arguments,
                            bool* unknownMethod = nullptr);

    std::chrono::milliseconds timeout_;
    sd_bus* bus_ = nullptr;
};

} // namespace vantor::netd
