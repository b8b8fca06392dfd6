/*
 * Changes routes and DNS servers by sending requests to the network broker instead of touching the
 * system directly. Each successful change records the id of the broker connection it was made on;
 * undoing it takes that id out again and passes it to callWhileConnected. No reply from that call
 * counts as success, because the change went away with its connection.
 */
#include "platform/linux/network/broker_network.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <arpa/inet.h>
#include <net/if.h>
#include <netlink/errno.h>

Q_LOGGING_CATEGORY(lcBroker, "vantor.netconf.broker")

namespace vantor {

namespace {

// Broker statuses become libnl error codes because errorMessage() hands its code to the netlink
// tables. Statuses without a close match end up as NLE_FAILURE.
int errorCodeOf(const netd::Reply& reply) {
    switch (reply.status) {
    case netd::Status::Ok:
        return 0;
    case netd::Status::Invalid:
    case netd::Status::Malformed:
        return NLE_INVAL;
    case netd::Status::NotPermitted:
    case netd::Status::NotYours:
        return NLE_PERM;
    case netd::Status::Exhausted:
        return NLE_NOMEM;
    default:
        return NLE_FAILURE;
    }
}

// Gives 0 when no interface has that name; callers refuse anything not above 0.
int indexOf(const QString& interfaceName) {
    return static_cast<int>(::if_nametoindex(interfaceName.toLocal8Bit().constData()));
}

netd::Request routeRequest(netd::Operation operation, const RouteRow& route) {
    netd::Request request;
    request.operation = operation;
    request.address = ntohl(route.destination); // the tables keep the first octet lowest
    request.peer = ntohl(route.nextHop);
    request.interfaceIndex = static_cast<std::int32_t>(route.interfaceIndex);
    return request;
}

} // namespace

int BrokerIpTables::createRoute(const RouteRow& route) {
    // The broker makes host routes only: the one route kept outside the tunnel.
    if (route.mask != 0xffffffffu)
        return NLE_INVAL;
    std::uint64_t connection = 0;
    const netd::Reply reply =
        m_broker.call(routeRequest(netd::Operation::AddBypassRoute, route), nullptr, &connection);
    if (reply.status != netd::Status::Ok) {
        qCWarning(lcBroker).noquote()
            << "route change refused:" << QString::fromStdString(netd::replyError(reply));
        return errorCodeOf(reply);
    }
    // Recorded only after the broker agreed, and keyed by destination alone: a later route to the
    // same destination replaces the entry.
    m_madeOn.insert(route.destination, connection);
    return 0;
}

int BrokerIpTables::deleteRoute(const RouteRow& route) {
    if (route.mask != 0xffffffffu)
        return NLE_INVAL;
    // take() forgets the route whatever the broker answers below, so a second delete no longer
    // knows the connection.
    const std::uint64_t madeOn = m_madeOn.take(route.destination);
    const std::optional<netd::Reply> reply = m_broker.callWhileConnected(
        routeRequest(netd::Operation::DeleteBypassRoute, route), madeOn);
    if (!reply) {
        qCDebug(lcBroker) << "route went with the broker connection it was made on";
        return 0;
    }
    if (reply->status != netd::Status::Ok)
        qCWarning(lcBroker).noquote()
            << "route change refused:" << QString::fromStdString(netd::replyError(*reply));
    return errorCodeOf(*reply);
}

bool BrokerResolverControl::setServers(const QString& interfaceName, const QStringList& servers) {
    netd::Request request;
    request.operation = netd::Operation::SetDns;
    request.interfaceIndex = indexOf(interfaceName);
    // The whole list is parsed before anything is sent, so one bad entry, such as a host name or
    // "::1", leaves the current servers as they are.
    for (const QString& text : servers) {
        QHostAddress address;
        if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
            return false; // only addresses, whole, or nothing at all
        request.servers.push_back(address.toIPv4Address());
    }
    // An empty list is refused here; taking servers away is the job of revert().
    if (request.interfaceIndex <= 0 || request.servers.empty())
        return false;
    std::uint64_t connection = 0;
    const netd::Reply reply = m_broker.call(request, nullptr, &connection);
    if (reply.status != netd::Status::Ok) {
        qCWarning(lcBroker).noquote()
            << "DNS change refused:" << QString::fromStdString(netd::replyError(reply));
        return false;
    }
    m_setOn.insert(request.interfaceIndex, connection);
    return true;
}

bool BrokerResolverControl::revert(const QString& interfaceName) {
    netd::Request request;
    request.operation = netd::Operation::RevertDns;
    request.interfaceIndex = indexOf(interfaceName);
    // An interface that no longer exists has no index to ask about, so this fails without a
    // request and its m_setOn entry stays.
    if (request.interfaceIndex <= 0)
        return false;
    const std::optional<netd::Reply> reply =
        m_broker.callWhileConnected(request, m_setOn.take(request.interfaceIndex));
    // Servers set on a connection that closed since were given back when it closed.
    return !reply || reply->status == netd::Status::Ok;
}

void BrokerResolverControl::keepChanges() {
    netd::Request request;
    request.operation = netd::Operation::KeepDns;
    // Only what the open connection set can be kept; what a closed one set is given back already.
    m_broker.callWhileConnected(request);
}

} // namespace vantor
