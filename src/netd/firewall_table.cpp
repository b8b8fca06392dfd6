/*
 * Builds the text of one nftables batch from a FirewallState and runs it through libnftables.
 * merge() folds in what each guard asks for and addLocalSubnets() adds the subnets of the links;
 * firewallRuleset() then only formats that state, without looking at the machine. A caller
 * therefore fills the state completely before apply(), as inProcessGuardKeeper() does on each
 * call. Both apply() and remove() go through run(), which returns an empty string on success and a
 * message otherwise.
 */
#include "netd/firewall_table.h"

#include "tunnel/base/ipv4_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <nftables/libnftables.h>
#include <sstream>

namespace vantor::netd {

namespace {

std::string subnetText(const Subnet4& s) {
    return tunnel::ipv4Text(s.network) + "/" + std::to_string(s.prefixLength);
}

std::string subnetText(const Subnet6& s) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, s.network.data(), text, sizeof text);
    return std::string(text) + "/" + std::to_string(s.prefixLength);
}

// Interface names reach the ruleset only when they cannot change its meaning: the kernel's own
// names of our TUN interfaces are always of this kind.
bool plainInterfaceName(const std::string& name) {
    // IF_NAMESIZE counts the terminating zero, so the name itself must be shorter. A quote or a
    // line break would end the quoted string the name is put into.
    return !name.empty() && name.size() < IF_NAMESIZE &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
           });
}

// Two items give "{ a, b }". An empty list would give a set without elements, so each caller tests
// for that first and leaves out the whole rule.
template <typename T, typename Text> std::string setOf(const std::vector<T>& items, Text text) {
    std::string out = "{ ";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + text(items[i]);
    return out + " }";
}

template <typename T> void addOnce(std::vector<T>& items, const T& item) {
    if (std::find(items.begin(), items.end(), item) == items.end())
        items.push_back(item);
}

Subnet4 networkOf(Ipv4 address, int prefix) {
    const Ipv4 mask = prefix == 0 ? 0 : ~Ipv4(0) << (32 - prefix);
    return Subnet4{address & mask, prefix};
}

Subnet6 networkOf(const std::uint8_t* address, int prefix) {
    Subnet6 s;
    s.prefixLength = prefix;
    for (int i = 0; i < 16; ++i) {
        // The number of network bits in byte i. For /60, bytes 0 to 6 get 8 and are kept whole,
        // byte 7 gets 4 (0xff00 >> 4 ends in 0xf0), and from byte 8 on the clamp gives 0, which
        // clears them.
        const int bits = std::clamp(prefix - 8 * i, 0, 8);
        s.network[i] = static_cast<std::uint8_t>(address[i] & (0xff00 >> bits));
    }
    return s;
}

int prefixOf(const sockaddr* mask, int family) {
    // Without a mask the address stands for itself alone, the narrowest subnet possible.
    if (!mask)
        return family == AF_INET ? 32 : 128;
    const auto* bytes = family == AF_INET
                            ? reinterpret_cast<const std::uint8_t*>(
                                  &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr)
                            : reinterpret_cast<const std::uint8_t*>(
                                  &reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    int prefix = 0;
    for (int i = 0; i < (family == AF_INET ? 4 : 16); ++i)
        prefix += __builtin_popcount(bytes[i]);
    return prefix;
}

std::string hex(std::uint32_t value) {
    // "0x", eight digits and the terminating zero.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// A GRE socket's packet goes on (to the rest of the output chain) only as GRE from an address of
// this machine to its own server, in the enhanced header of PPTP keyed with the server's id of
// its call (the transport header is where the GRE header starts; a later fragment has none and
// matches nothing); the counter shows what was held back.
void greChain(std::ostringstream& t, const FirewallState& state) {
    // Written even when there are no sockets, since the output chain jumps here in either form of
    // the table; the chain is then the drop alone.
    t << "\tchain gre_sockets {\n";
    for (const FirewallState::GreSocket& socket : state.greSockets)
        if (socket.peerCallId != 0)
            t << "\t\tmeta mark " << hex(socket.mark) << " ip daddr "
              << tunnel::ipv4Text(socket.server)
              << " ip protocol gre fib saddr type local @th,0,16 & 0x2007 == 0x2001 @th,48,16 "
              << socket.peerCallId << " return\n";
    t << "\t\tcounter drop\n"
      << "\t}\n";
}

// A reject answers with an ICMP error, so a program fails at once where a drop would leave it
// waiting.
constexpr const char* Reject4 = "reject with icmp type admin-prohibited";
constexpr const char* Reject6 = "reject with icmpv6 type admin-prohibited";

} // namespace

// The kill switch can only be turned on here, so the order of merging does not matter to it. A
// server of 0 adds no carrier, and one server with two carrier kinds stays as two entries.
void FirewallState::merge(const tunnel::GuardState& guard) {
    killSwitch = killSwitch || guard.killSwitch;
    if (guard.server != 0)
        addOnce(carriers, Carrier{guard.server, guard.carrier});
    for (const Ipv4 host : guard.allowedHosts)
        addOnce(allowedHosts, host);
}

std::string firewallRuleset(const FirewallState& state) {
    // A name that is not plain is left out without an error; its interface then counts as outside
    // the tunnel.
    std::vector<std::string> tunnels;
    for (const std::string& name : state.tunnels)
        if (plainInterfaceName(name))
            addOnce(tunnels, name);
    const auto quoted = [](const std::string& name) { return "\"" + name + "\""; };

    std::ostringstream t;
    t << "add table inet " << FirewallTableName << "\n"
      << "delete table inet " << FirewallTableName << "\n"
      << "table inet " << FirewallTableName << " {\n";

    // Every packet this machine sends passes here; the tunnel and loopback leave untouched, except
    // what the GRE sockets send, which is held to its own call first, wherever it goes.
    t << "\tchain output {\n"
      << "\t\ttype filter hook output priority 0; policy accept;\n"
      << "\t\tmeta mark & " << hex(GreMarkMask) << " == " << hex(GreMarkBase)
      << " jump gre_sockets\n";
    // Unguarded, only marked packets are checked, and the chain's accept policy passes the rest.
    if (!state.guarded) {
        t << "\t}\n";
        greChain(t, state);
        t << "}\n";
        return t.str();
    }
    t << "\t\toifname \"lo\" accept\n";
    if (!tunnels.empty())
        t << "\t\toifname " << setOf(tunnels, quoted) << " accept\n";
    // Both outside chains end in a reject, so nothing returns from them. With the kill switch off,
    // IPv4 has no jump and falls through to the accept policy.
    t << "\t\tmeta nfproto ipv6 jump outside6\n";
    if (state.killSwitch)
        t << "\t\tmeta nfproto ipv4 jump outside4\n";
    t << "\t}\n";

    // IPv6 outside the tunnel: the local link only, so programs fall back to IPv4 at once.
    t << "\tchain outside6 {\n"
      << "\t\ticmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, "
         "nd-neighbor-advert, nd-redirect } accept\n";
    // Must precede the accept of fe80::/10, or a resolver on the local link would still be
    // reached.
    if (state.killSwitch)
        t << "\t\tudp dport 53 " << Reject6 << "\n"
          << "\t\ttcp dport 53 " << Reject6 << "\n";
    t << "\t\tip6 daddr { fe80::/10, ff02::/16 } accept\n";
    if (!state.killSwitch && !state.localSubnets6.empty())
        t << "\t\tip6 daddr "
          << setOf(state.localSubnets6, [](const Subnet6& s) { return subnetText(s); })
          << " accept\n";
    t << "\t\t" << Reject6 << "\n"
      << "\t}\n";

    // IPv4 outside the tunnel with the kill switch on: what keeps the line and the account
    // service reachable, and the local network without its DNS.
    if (state.killSwitch) {
        // DHCP comes first so that the address lease can be renewed. The DNS rejects precede every
        // accept by address below, so port 53 is closed on allowed hosts and local subnets too.
        t << "\tchain outside4 {\n"
          << "\t\tudp sport 68 udp dport 67 accept\n"
          << "\t\tudp dport 53 " << Reject4 << "\n"
          << "\t\ttcp dport 53 " << Reject4 << "\n";
        for (const FirewallState::Carrier& carrier : state.carriers) {
            const std::string server = tunnel::ipv4Text(carrier.server);
            if (carrier.kind == tunnel::GuardCarrier::L2tp) {
                t << "\t\tip daddr " << server << " udp dport 1701 accept\n";
            } else {
                // PPTP needs both: its control connection on TCP 1723 and its data in GRE.
                t << "\t\tip daddr " << server << " tcp dport 1723 accept\n"
                  << "\t\tip daddr " << server << " ip protocol gre accept\n";
            }
        }
        if (!state.allowedHosts.empty())
            t << "\t\tip daddr " << setOf(state.allowedHosts, tunnel::ipv4Text) << " accept\n";
        if (!state.localSubnets4.empty())
            t << "\t\tip daddr "
              << setOf(state.localSubnets4, [](const Subnet4& s) { return subnetText(s); })
              << " accept\n";
        // The limited broadcast address lies in no link's subnet, so it needs a rule of its own.
        t << "\t\tip daddr 255.255.255.255 accept\n"
          << "\t\t" << Reject4 << "\n"
          << "\t}\n";
    }
    greChain(t, state);
    t << "}\n";
    return t.str();
}

std::string firewallRemoval() {
    return std::string("add table inet ") + FirewallTableName + "\ndelete table inet " +
           FirewallTableName + "\n";
}

void addLocalSubnets(FirewallState& state, const std::vector<std::string>& except) {
    ifaddrs* list = nullptr;
    // On failure the state keeps the subnets it had, and the table opens no more than that.
    if (::getifaddrs(&list) != 0)
        return;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // The list has one entry per address, and an interface without one can come with a null
        // address.
        if (!entry->ifa_addr || !entry->ifa_name || (entry->ifa_flags & IFF_UP) == 0 ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        // A tunnel's subnet taken as local would let packets for it leave by another link.
        if (std::find(except.begin(), except.end(), entry->ifa_name) != except.end())
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET) {
            // networkOf() shifts a host-order number here, while the IPv6 form works on the bytes
            // as they lie.
            const Ipv4 address =
                ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
            addOnce(state.localSubnets4, networkOf(address, prefixOf(entry->ifa_netmask, family)));
        } else if (family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr))
                continue;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address->sin6_addr);
            addOnce(state.localSubnets6, networkOf(bytes, prefixOf(entry->ifa_netmask, family)));
        }
    }
    ::freeifaddrs(list);
}

FirewallTable::FirewallTable() : context_(::nft_ctx_new(NFT_CTX_DEFAULT)) {
    // Buffering keeps libnftables from writing to stdout and stderr, and gives run() its error
    // text.
    if (context_) {
        ::nft_ctx_buffer_output(context_);
        ::nft_ctx_buffer_error(context_);
    }
}

FirewallTable::~FirewallTable() {
    if (context_)
        ::nft_ctx_free(context_);
}

std::string FirewallTable::apply(const FirewallState& state) {
    return run(firewallRuleset(state));
}

std::string FirewallTable::remove() {
    return run(firewallRemoval());
}

bool FirewallTable::present() {
    // Listing a table that does not exist fails, so the result code is the answer. False also
    // covers a missing context and a listing that failed for another reason.
    return context_ &&
           ::nft_run_cmd_from_buffer(
               context_, (std::string("list table inet ") + FirewallTableName).c_str()) == 0;
}

std::string FirewallTable::run(const std::string& batch) {
    if (!context_)
        return "nftables could not be set up";
    if (::nft_run_cmd_from_buffer(context_, batch.c_str()) == 0)
        return {};
    std::string error = ::nft_ctx_get_error_buffer(context_);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
        error.pop_back();
    // An empty text would read as success, so a fixed message takes its place.
    return error.empty() ? "nftables refused the table" : "nftables: " + error;
}

tunnel::InProcessPrivileges::GuardKeeper inProcessGuardKeeper() {
    // FirewallTable cannot be copied, so copies of the lambda share this one and its context.
    auto table = std::make_shared<FirewallTable>();
    return [table](const tunnel::GuardState* guard, const std::vector<std::string>& tunnels) {
        if (!guard)
            return table->remove();
        // Made afresh on each call, so nothing of an earlier guard stays and the links are read
        // again.
        FirewallState state;
        state.merge(*guard);
        state.tunnels = tunnels;
        addLocalSubnets(state, tunnels);
        return table->apply(state);
    };
}

} // namespace vantor::netd
