#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

    // A link's servers and domains exactly as resolved reports them, whoever set them (the
    // network configuration of the machine, usually): what an adapter gets back.
    struct LinkDns {
        struct Server {
            int family = 0;                    // AF_INET or AF_INET6
            std::vector<std::uint8_t> address; // network order, 4 or 16 bytes
            friend bool operator==(const Server&, const Server&) = default;
        };
        struct Domain {
            std::string name;
            bool routeOnly = false;
            friend bool operator==(const Domain&, const Domain&) = default;
        };
        std::vector<Server> servers;
        std::vector<Domain> domains;
        friend bool operator==(const LinkDns&, const LinkDns&) = default;
    };
    std::string readLink(int interfaceIndex, LinkDns& dns);
    // Sets the link's servers and domains to `dns`, as readLink() found them.
    std::string restoreLink(int interfaceIndex, const LinkDns& dns);

    // No call waits past `deadline` (none: each waits its call timeout): the calls of one request
    // share what time it has.
    void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
        deadline_ = deadline;
    }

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

    // The call timeout, shortened to what is left before the deadline (zero: nothing is).
    std::chrono::milliseconds timeLeft() const;
    std::string readProperty(const std::string& path, const char* name, sd_bus_message** reply);

    std::chrono::milliseconds timeout_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    sd_bus* bus_ = nullptr;
};

} // namespace vantor::netd
