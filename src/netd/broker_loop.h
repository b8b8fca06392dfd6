#pragma once

#include "netd/broker.h"
#include "tunnel/base/bytes.h"
#include "tunnel/base/unique_fd.h"

#include <functional>
#include <map>
#include <sys/types.h>

namespace vantor::netd {

// The broker's one thread: accepts connections on its listening socket, learns who each peer is
// from the kernel, reads length-prefixed requests, answers each (with a descriptor where one goes
// back) and undoes a connection's changes when it closes, however it closes. Never waits for a
// peer: one that stops reading its replies is dropped. Takes no descriptor from a peer: the kernel
// refuses them to the sender, or drops them unopened.
class BrokerLoop {
public:
    BrokerLoop(Broker& broker, int listenSocket, gid_t group);
    ~BrokerLoop();
    BrokerLoop(const BrokerLoop&) = delete;
    BrokerLoop& operator=(const BrokerLoop&) = delete;

    // Serves until `stopFd` becomes readable (a signalfd). Why it could not, or empty.
    std::string run(int stopFd);
    // Also calls `onReadable` whenever `fd` is readable while run() serves (a watch on the
    // resolver service or on the resolver file). Before run(); a negative fd is ignored.
    void watch(int fd, std::function<void()> onReadable);

private:
    struct Client {
        tunnel::UniqueFd socket;
        Broker::ConnectionId id = 0;
        tunnel::Bytes input;
        // It sent descriptors (the kernel dropped them): its next request is refused for it.
        bool sentDescriptors = false;
        bool waiting = false; // for the deferred reply of its last request
    };
    // The reply of a request the broker finished later; the client's next requests follow.
    void deliver(Broker::ConnectionId id, const Reply& reply);
    void setInterest(int socket, bool reading);
    void accept();
    Peer identify(int socket) const;
    void onReadable(int socket);
    // Answers every complete request in the client's input; false when the connection must end.
    bool serve(Client& client);
    void drop(int socket);

    Broker& broker_;
    int listen_;
    gid_t group_;
    tunnel::UniqueFd epoll_;
    std::map<int, Client> clients_;
    std::map<int, std::function<void()>> watched_;
};

} // namespace vantor::netd
