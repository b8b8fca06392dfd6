/*
 * Turns a connection's guard settings into the address-only state the firewall takes. stateFor
 * resolves the server and each allowed host through addressesOf, which answers IPv4 literals
 * directly and host names from m_known or, failing that, from getaddrinfo. The mutex covers the
 * cache and the lookup, so concurrent callers wait for each other.
 */
#include "platform/linux/network/guard_addresses.h"

#include <QHostAddress>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace vantor {

namespace {

// A name with many addresses (a service behind several hosts) still leaves room for the others.
constexpr int AddressesPerName = 4;

} // namespace

tunnel::GuardState GuardAddresses::stateFor(const DialGuard& guard, QStringList* unresolved) {
    tunnel::GuardState state;
    state.killSwitch = guard.killSwitch;
    state.carrier = guard.pptp ? tunnel::GuardCarrier::Pptp : tunnel::GuardCarrier::L2tp;
    if (!guard.server.isEmpty()) {
        const QList<tunnel::Ipv4> server = addressesOf(guard.server);
        // An IPv6 literal yields no address either, so it is reported just like a name that
        // failed; state.server then keeps its default.
        if (server.isEmpty() && unresolved)
            *unresolved << guard.server;
        if (!server.isEmpty())
            state.server = server.first(); // the engine dials the first address too
    }
    for (const QString& host : guard.allowedHosts) {
        const QList<tunnel::Ipv4> addresses = addressesOf(host);
        if (addresses.isEmpty() && unresolved)
            *unresolved << host;
        for (const tunnel::Ipv4 address : addresses) {
            // Ends this host only. Later hosts are still looked up, which remembers their
            // addresses and completes `unresolved`, though none of them is added.
            if (state.allowedHosts.size() >= tunnel::MaxGuardHosts)
                break;
            if (std::find(state.allowedHosts.begin(), state.allowedHosts.end(), address) ==
                state.allowedHosts.end())
                state.allowedHosts.push_back(address);
        }
    }
    return state;
}

QList<tunnel::Ipv4> GuardAddresses::addressesOf(const QString& host) {
    const QString name = host.trimmed();
    QHostAddress literal;
    // Literals never reach the lock or the cache.
    if (literal.setAddress(name))
        return literal.protocol() == QAbstractSocket::IPv4Protocol
                   ? QList<tunnel::Ipv4>{literal.toIPv4Address()}
                   : QList<tunnel::Ipv4>{};
    std::lock_guard lock(m_mutex);
    if (const auto known = m_known.constFind(name); known != m_known.constEnd())
        return *known;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    QList<tunnel::Ipv4> addresses;
    if (!name.isEmpty() && ::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found) == 0) {
        // The limit counts distinct addresses: for A, A, B, C, D, E the result is A, B, C, D.
        for (const addrinfo* entry = found; entry && addresses.size() < AddressesPerName;
             entry = entry->ai_next) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            const tunnel::Ipv4 address = ntohl(in->sin_addr.s_addr);
            if (!addresses.contains(address))
                addresses << address;
        }
        ::freeaddrinfo(found);
    }
    // Only what was found is remembered: a name that failed is asked again next time.
    if (!addresses.isEmpty())
        m_known.insert(name, addresses);
    return addresses;
}

} // namespace vantor
