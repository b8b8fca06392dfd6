/*
 * Serves the broker's clients from one thread with epoll. accept takes a connection, has identify
 * ask the kernel who the peer is and registers it with the broker; onReadable then collects bytes,
 * and serve cuts them into requests, passes them to the broker and sends the replies. A request
 * the broker cannot answer yet puts its client on hold until deliver brings the reply and resumes
 * serve. Clients are kept by descriptor in clients_, and drop ends each of them. Sources given to
 * watch must be added before run, which registers them once at its start.
 */
#include "netd/broker_loop.h"

#include "netd/fd_passing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <vector>

namespace vantor::netd {

using tunnel::UniqueFd;

namespace {
// Two whole messages: enough to read ahead a little without letting a peer park data here.
constexpr std::size_t InputCap = 2 * (4 + MaxMessageSize);
// A peer in more groups than this makes the SO_PEERGROUPS call fail, and is then judged by its uid
// and primary group alone.
constexpr int MaxGroups = 256;
} // namespace

// A failed epoll_create1 is not reported here but by run, which tests the descriptor first.
BrokerLoop::BrokerLoop(Broker& broker, int listenSocket, gid_t group)
    : broker_(broker), listen_(listenSocket), group_(group),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    // Connections accepted later inherit it; those that came before the broker did (its socket
    // unit started it for them) get it when accepted, and whatever they queued before is dropped
    // unopened anyway.
    refuseDescriptors(listen_);
    broker_.onDeferredReply(
        [this](Broker::ConnectionId id, const Reply& reply) { deliver(id, reply); });
}

BrokerLoop::~BrokerLoop() {
    // The callback holds this, so it is taken back before the clients go: nothing the broker does
    // while they are closed can then call into deliver.
    broker_.onDeferredReply({});
    // drop erases the entry, which would invalidate a running iterator, so each pass starts again
    // at the beginning.
    while (!clients_.empty())
        drop(clients_.begin()->first);
}

// A negative descriptor is ignored, so a source that could not be opened may be passed as it is. A
// second call for the same descriptor replaces its handler.
void BrokerLoop::watch(int fd, std::function<void()> onReadable) {
    if (fd >= 0)
        watched_[fd] = std::move(onReadable);
}

// Returns an empty string once stopFd becomes readable, otherwise the reason the loop could not go
// on.
std::string BrokerLoop::run(int stopFd) {
    if (!epoll_.valid())
        return std::string("epoll: ") + std::strerror(errno);
    std::vector<int> fds{listen_, stopFd};
    for (const auto& [fd, onReadable] : watched_)
        fds.push_back(fd);
    for (const int fd : fds) {
        epoll_event event{};
        // Level-triggered: a handler that leaves its descriptor readable is called again on the
        // next turn, so it has to consume what woke it.
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0)
            return std::string("epoll: ") + std::strerror(errno);
    }
    for (;;) {
        epoll_event events[32];
        // Woken for the grace of a dead broker's guards too.
        int timeout = -1;
        if (const auto deadline = broker_.nextDeadline()) {
            // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the deadline
            // had passed.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            // A deadline already past gives 0. One 90 seconds away waits 60000 ms, then is worked
            // out anew for the rest.
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
        }
        const int ready = ::epoll_wait(epoll_.get(), events, 32, timeout);
        broker_.expire(std::chrono::steady_clock::now());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return std::string("epoll_wait: ") + std::strerror(errno);
        }
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == stopFd)
                return {};
            if (fd == listen_)
                accept();
            else if (const auto watched = watched_.find(fd); watched != watched_.end())
                watched->second();
            else if (const auto client = clients_.find(fd);
                     client != clients_.end() && client->second.waiting)
                drop(fd); // hung up while its request was pending: nothing else is read then
            else
                onReadable(fd);
        }
    }
}

void BrokerLoop::accept() {
    // Takes connections until none is left, so the listening socket must be non-blocking; on a
    // blocking one the last accept4 would hold up every client.
    for (;;) {
        UniqueFd socket(::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.valid())
            return; // EAGAIN, or a connection that went before we took it
        const Peer peer = identify(socket.get());
        // A peer that is not permitted is passed on too, with that noted in it; this loop does not
        // turn it away itself.
        const Broker::ConnectionId id = broker_.open(peer);
        if (id == 0)
            continue; // over the limits: closed at once, nothing held
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = socket.get();
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0) {
            // The broker already counts this connection, so its id has to be given back; the
            // socket closes with its handle.
            broker_.close(id);
            continue;
        }
        refuseDescriptors(socket.get());
        // Taken first because the move into Client empties the handle.
        const int fd = socket.get();
        clients_[fd] = Client{std::move(socket), id, {}};
    }
}

Peer BrokerLoop::identify(int socket) const {
    Peer peer;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return peer; // not permitted
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.pid = credentials.pid;
    peer.permitted = credentials.uid == 0 || credentials.gid == group_;
    if (!peer.permitted) {
        // The supplementary groups the peer had when it connected.
        std::vector<gid_t> groups(MaxGroups);
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            // The kernel returns the size in bytes: three groups give 12, hence 3 elements.
            // Without the cut, the unused zeros would be searched as well and would match group 0.
            groups.resize(size / sizeof(gid_t));
            peer.permitted = std::find(groups.begin(), groups.end(), group_) != groups.end();
        }
    }
    return peer;
}

void BrokerLoop::onReadable(int socket) {
    const auto found = clients_.find(socket);
    // An earlier event of the same batch may have dropped this client, for instance through a
    // reply that could not be delivered.
    if (found == clients_.end())
        return;
    Client& client = found->second;
    bool descriptorsCame = false;
    const bool open = receiveRefusingDescriptors(socket, client.input, InputCap, descriptorsCame);
    // Kept until a request is refused for it, since the descriptors may arrive with only part of a
    // message.
    client.sentDescriptors = client.sentDescriptors || descriptorsCame;
    // serve comes first, so that complete requests sent just before a hang-up are still carried
    // out.
    if (!serve(client) || !open)
        drop(socket);
}

// Handles every complete message in the input. False means the connection must end; the dropping
// is left to the caller, because it would destroy the client this still refers to.
bool BrokerLoop::serve(Client& client) {
    for (;;) {
        const auto length = frameLength(client.input);
        if (!length) {
            Reply reply;
            reply.status = Status::Malformed;
            reply.text = "a message longer than the protocol allows";
            sendMessage(client.socket.get(), encodeReply(reply));
            return false; // the stream cannot be followed any further
        }
        if (*length == 0)
            return true;
        // The length includes the 4 bytes in front: 14 means a body of 10, and all 14 are erased.
        // The decoded request is used after that, so it must not point into the input.
        const DecodedRequest decoded =
            decodeRequest(tunnel::ByteView(client.input).subspan(4, *length - 4));
        client.input.erase(client.input.begin(),
                           client.input.begin() + static_cast<std::ptrdiff_t>(*length));
        Broker::Outcome outcome;
        if (decoded.status != Status::Ok) {
            outcome.reply.status = decoded.status;
            outcome.reply.id = decoded.request.id;
        } else if (client.sentDescriptors) {
            // Cleared with the refusal, so one arrival of descriptors costs one request and the
            // next is handled normally.
            client.sentDescriptors = false;
            outcome.reply.status = Status::Invalid;
            outcome.reply.text = "the network service accepts no descriptors";
            outcome.reply.id = decoded.request.id;
        } else {
            outcome = broker_.handle(client.id, decoded.request);
        }
        // The deferred reply must come after handle has returned; a deliver from within it would
        // clear waiting before it is set here, and the client would stay on hold.
        if (outcome.pending) {
            // Nothing more of this client's is read until the reply has gone: its requests are
            // answered in order, and its input stays bounded.
            client.waiting = true;
            setInterest(client.socket.get(), false);
            return true;
        }
        if (!sendMessage(client.socket.get(), encodeReply(outcome.reply), outcome.fd.get()))
            return false;
        // Requests still waiting in the input behind this one go unanswered.
        if (outcome.closeAfter)
            return false;
    }
}

void BrokerLoop::deliver(Broker::ConnectionId id, const Reply& reply) {
    // The broker knows clients by id and clients_ is keyed by descriptor, hence the search. A
    // client that left before its answer is not found, and the reply is discarded.
    const auto found = std::find_if(clients_.begin(), clients_.end(),
                                    [&](const auto& entry) { return entry.second.id == id; });
    if (found == clients_.end())
        return;
    Client& client = found->second;
    const int socket = found->first;
    client.waiting = false;
    if (!sendMessage(socket, encodeReply(reply))) {
        drop(socket);
        return;
    }
    // Must come before serve, which may put the client on hold again; the other way round, this
    // would undo that.
    setInterest(socket, true);
    // Requests read before the hold already lie in the input, and epoll will not report them
    // again, so they are taken up here.
    if (!serve(client))
        drop(socket);
}

void BrokerLoop::setInterest(int socket, bool reading) {
    epoll_event event{};
    // While a request waits, only a hang-up is of interest.
    event.events = reading ? EPOLLIN | EPOLLRDHUP : EPOLLRDHUP;
    event.data.fd = socket;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, socket, &event);
}

void BrokerLoop::drop(int socket) {
    const auto found = clients_.find(socket);
    if (found == clients_.end())
        return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, socket, nullptr);
    // The broker is told while the entry still holds the id; the erase then closes the socket,
    // which is why it was taken out of epoll before.
    broker_.close(found->second.id);
    clients_.erase(found);
}

} // namespace vantor::netd
