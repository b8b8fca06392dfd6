// The broker's GRE requests: a raw socket for one PPTP call's GRE, connected to its server.

#include "netd/broker.h"
#include "tunnel/pptp/gre_socket.h"

namespace vantor::netd {

namespace {

Reply refusal(Status status, std::string text) {
    Reply reply;
    reply.status = status;
    reply.text = std::move(text);
    return reply;
}

// An address a host may send to: not 0.0.0.0/8, not multicast, not the reserved block or the
// broadcast address.
bool isUnicast(Ipv4 address) {
    const unsigned top = address >> 24;
    return top != 0 && top < 224;
}

} // namespace

Reply Broker::openGre(const Request& r, tunnel::UniqueFd& fd) {
    if (!isUnicast(r.address))
        return refusal(Status::Invalid, "the server must be a unicast address");
    std::string error;
    auto socket = tunnel::GreSocket::openConnected(r.address, error);
    if (!socket)
        return refusal(Status::Failed, error);
    fd = socket->release();
    return {};
}

} // namespace vantor::netd
