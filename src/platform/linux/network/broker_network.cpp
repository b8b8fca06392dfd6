#include "platform/linux/network/broker_network.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <arpa/inet.h>
#include <net/if.h>
#include <netlink/errno.h>

Q_LOGGING_CATEGORY(lcBroker, "vantor.netconf.broker")

namespace vantor {

namespace {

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

int indexOf(const QString& interfaceName) {
    return static_cast<int>(::if_nametoindex(interfaceName.toLocal8Bit().constData()));
}

} // namespace

int BrokerIpTables::createRoute(const RouteRow& route) {
    return change(netd::Operation::AddBypassRoute, route);
}

int BrokerIpTables::deleteRoute(const RouteRow& route) {
    return change(netd::Operation::DeleteBypassRoute, route);
}

int BrokerIpTables::change(netd::Operation operation, const RouteRow& route) {
    // The broker makes host routes only: the one route kept outside the tunnel.
    if (route.mask != 0xffffffffu)
        return NLE_INVAL;
    netd::Request request;
    request.operation = operation;
    request.address = ntohl(route.destination); // the tables keep the first octet lowest
    request.peer = ntohl(route.nextHop);
    request.interfaceIndex = static_cast<std::int32_t>(route.interfaceIndex);
    const netd::Reply reply = m_broker.call(request);
    if (reply.status != netd::Status::Ok)
        qCWarning(lcBroker).noquote()
            << "route change refused:" << QString::fromStdString(netd::replyError(reply));
    return errorCodeOf(reply);
}

bool BrokerResolverControl::setServers(const QString& interfaceName, const QStringList& servers) {
    netd::Request request;
    request.operation = netd::Operation::SetDns;
    request.interfaceIndex = indexOf(interfaceName);
    for (const QString& text : servers) {
        QHostAddress address;
        if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
            return false; // only addresses, whole, or nothing at all
        request.servers.push_back(address.toIPv4Address());
    }
    if (request.interfaceIndex <= 0 || request.servers.empty())
        return false;
    const netd::Reply reply = m_broker.call(request);
    if (reply.status != netd::Status::Ok)
        qCWarning(lcBroker).noquote()
            << "DNS change refused:" << QString::fromStdString(netd::replyError(reply));
    return reply.status == netd::Status::Ok;
}

bool BrokerResolverControl::revert(const QString& interfaceName) {
    netd::Request request;
    request.operation = netd::Operation::RevertDns;
    request.interfaceIndex = indexOf(interfaceName);
    return request.interfaceIndex > 0 && m_broker.call(request).status == netd::Status::Ok;
}

void BrokerResolverControl::keepChanges() {
    netd::Request request;
    request.operation = netd::Operation::KeepDns;
    m_broker.call(request);
}

} // namespace vantor
