#pragma once

#include "tunnel/io/netlink_handles.h"
#include "tunnel/ppp/ipcp.h"

#include <string>

namespace vantor::tunnel {

// The kernel's news about the way to a tunnel's server, from rtnetlink's link and IPv4 route
// groups: a route that covers the server added, changed or taken away (except those through
// the tunnel's own interface), and the interface the server is reached by going down or away.
// Any of them may mean the carrier's packets now go somewhere else, or nowhere. Reading is
// bounded per call and never blocks; a burst the socket could not hold counts as a change.
class PathWatch {
public:
    // Subscribes; why it could not, or empty. `ownInterface` is the tunnel's interface.
    std::string open(Ipv4 server, int ownInterface);
    void close() { socket_.reset(); }
    bool isOpen() const { return socket_ != nullptr; }
    int fd() const;

    // Reads what has come (up to a bound); true when something of it concerns the server.
    bool readChanges();

private:
    static int onMessage(nl_msg* message, void* self);
    void consider(const nlmsghdr& header);
    void considerRoute(const nlmsghdr& header);
    void considerLink(const nlmsghdr& header);
    void learnInterface();

    netlink::Socket socket_;
    Ipv4 server_ = 0;
    int ownInterface_ = 0;
    int pathInterface_ = 0; // where packets to the server leave now; 0: unknown
    bool changed_ = false;
};

} // namespace vantor::tunnel
