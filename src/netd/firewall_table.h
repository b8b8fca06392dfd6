#pragma once

#include "tunnel/in_process_privileges.h"
#include "tunnel/network_privileges.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct nft_ctx;

namespace vantor::netd {

using tunnel::Ipv4;

// The one nftables table that keeps traffic inside the tunnel. Family inet, so one table holds
// the rules of both address families; its name is ours alone, and no other table is touched.
inline constexpr const char* FirewallTableName = "vantor_guard";

// The marks of the raw GRE sockets the broker hands out, one each: packets that carry a mark of
// this range leave only as the table allows that mark.
inline constexpr std::uint32_t GreMarkBase = 0x766e0000;
inline constexpr std::uint32_t GreMarkMask = 0xffff0000;

struct Subnet4 {
    Ipv4 network = 0;
    int prefixLength = 32;
    friend bool operator==(const Subnet4&, const Subnet4&) = default;
};
struct Subnet6 {
    std::array<std::uint8_t, 16> network{};
    int prefixLength = 128;
    friend bool operator==(const Subnet6&, const Subnet6&) = default;
};

// Everything the table is made from: the guards of every connection that holds one, merged, and
// what the machine's links look like now.
struct FirewallState {
    // Some connection holds a guard: IPv6 stays on the local link, IPv4 too with the kill switch.
    // Without one, the table holds only the GRE sockets' limits.
    bool guarded = true;
    bool killSwitch = false; // any guard with it on closes IPv4 for the whole machine
    struct Carrier {
        Ipv4 server = 0;
        tunnel::GuardCarrier kind = tunnel::GuardCarrier::L2tp;
        friend bool operator==(const Carrier&, const Carrier&) = default;
    };
    std::vector<Carrier> carriers;
    std::vector<Ipv4> allowedHosts;
    std::vector<std::string> tunnels; // interface names that carry the tunnels
    std::vector<Subnet4> localSubnets4;
    std::vector<Subnet6> localSubnets6;
    // The GRE sockets now out, each of which may send enhanced GRE from a local address to its
    // server keyed with the server's call id once bound to it (peerCallId not 0); a marked packet
    // that is not one of these (a socket not bound yet, or whose connection closed) goes nowhere.
    struct GreSocket {
        std::uint32_t mark = 0;
        Ipv4 server = 0;
        std::uint16_t peerCallId = 0;
        friend bool operator==(const GreSocket&, const GreSocket&) = default;
    };
    std::vector<GreSocket> greSockets;
    friend bool operator==(const FirewallState&, const FirewallState&) = default;

    // Adds one guard's carrier and hosts (each once).
    void merge(const tunnel::GuardState& guard);
};

// The batch that replaces the table with the rules of `state`, whatever was there before: made
// (so that deleting cannot fail), deleted and made again in one transaction, so no packet ever
// sees the machine without it.
std::string firewallRuleset(const FirewallState& state);
// The batch that takes the table away, whether it exists or not.
std::string firewallRemoval();

// The subnets of the machine's links that are up, except loopback and the named interfaces (the
// tunnels): the local network that stays reachable. IPv6 link-local prefixes are left out, since
// the table lets fe80::/10 through anyway.
void addLocalSubnets(FirewallState& state, const std::vector<std::string>& except);

// Applies batches through libnftables, in this process (it needs CAP_NET_ADMIN).
class FirewallTable {
public:
    FirewallTable();
    ~FirewallTable();
    FirewallTable(const FirewallTable&) = delete;
    FirewallTable& operator=(const FirewallTable&) = delete;

    // Replaces the table; empty, or what nftables said.
    std::string apply(const FirewallState& state);
    // Takes the table away (whether this object made it or a broker that died did).
    std::string remove();
    // Whether the table exists in this network namespace now.
    bool present();

private:
    std::string run(const std::string& batch);

    nft_ctx* context_ = nullptr;
};

// The guard of a process that holds the capabilities itself, kept in the same table the broker
// keeps (without a journal: a process that dies leaves the table closed).
tunnel::InProcessPrivileges::GuardKeeper inProcessGuardKeeper();

} // namespace vantor::netd
