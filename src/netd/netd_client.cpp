#include "netd/netd_client.h"

#include "netd/fd_passing.h"
#include "tunnel/base/dial_error.h"
#include "tunnel/io/tun_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace vantor::netd {

using tunnel::UniqueFd;

namespace {

constexpr std::size_t MessageCap = 4 + MaxMessageSize;

Reply transportFailure(const std::string& what) {
    Reply reply;
    reply.status = Status::Failed;
    reply.text = what;
    return reply;
}

} // namespace

NetdClient::NetdClient(std::string socketPath, std::chrono::milliseconds replyLimit)
    : socketPath_(std::move(socketPath)), replyLimit_(replyLimit) {}

NetdClient::~NetdClient() = default;

int NetdClient::problem() {
    std::lock_guard lock(mutex_);
    return connectLocked();
}

bool NetdClient::resolverAvailable() {
    std::lock_guard lock(mutex_);
    return connectLocked() == 0 && (helloFlags_ & ResolverAvailable) != 0;
}

Reply NetdClient::call(Request request, UniqueFd* fd, std::uint64_t* connection) {
    std::lock_guard lock(mutex_);
    if (const int problem = connectLocked(); problem != 0)
        return transportFailure(problem == tunnel::dial_error::NotInNetworkGroup
                                    ? "this user may not use the network service"
                                    : "the network service is not running");
    if (connection)
        *connection = connection_;
    request.id = nextId_++;
    Reply reply = exchangeLocked(request, fd);
    return reply;
}

std::optional<Reply> NetdClient::callWhileConnected(Request request, std::uint64_t connection) {
    std::lock_guard lock(mutex_);
    if (socket_.valid() && peerClosedLocked())
        dropLocked();
    if (!socket_.valid() || (connection != 0 && connection != connection_))
        return std::nullopt;
    request.id = nextId_++;
    Reply reply = exchangeLocked(request, nullptr);
    // A transport failure gave the connection up, and with it whatever the request was to undo.
    if (!socket_.valid())
        return std::nullopt;
    return reply;
}

UniqueFd NetdClient::lifeline() {
    std::lock_guard lock(mutex_);
    if (connectLocked() != 0)
        return {};
    return UniqueFd(::fcntl(socket_.get(), F_DUPFD_CLOEXEC, 0));
}

bool NetdClient::connected() {
    std::lock_guard lock(mutex_);
    return socket_.valid();
}

bool NetdClient::peerClosedLocked() {
    pollfd entry{socket_.get(), POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) == 0)
        return false;
    // Between requests nothing may be waiting but late replies: anything else means closed, or a
    // broker out of step.
    if (late_.empty())
        return true;
    std::vector<UniqueFd> fds;
    const bool open = receiveAvailable(socket_.get(), input_, fds, MessageCap);
    return !takeLateRepliesLocked(fds) || !open;
}

bool NetdClient::takeLateRepliesLocked(std::vector<UniqueFd>& fds) {
    for (;;) {
        const auto length = frameLength(input_);
        if (!length)
            return false;
        if (*length == 0)
            return true;
        const auto reply = decodeReply(tunnel::ByteView(input_).subspan(4, *length - 4));
        const auto late = reply ? late_.find(reply->id) : late_.end();
        if (late == late_.end())
            return false;
        // Its descriptor (a TUN interface, a GRE socket nobody waits for any more) goes with it.
        if (late->second && reply->status == Status::Ok && !fds.empty())
            fds.erase(fds.begin());
        late_.erase(late);
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(*length));
    }
}

int NetdClient::connectLocked() {
    using namespace tunnel::dial_error;
    if (socket_.valid() && peerClosedLocked())
        dropLocked();
    if (socket_.valid())
        return 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof address.sun_path)
        return NetworkServiceNotRunning;
    std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return NetworkServiceNotRunning;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        // The socket is its group's only: anyone else is turned away by the file's mode.
        return errno == EACCES || errno == EPERM ? NotInNetworkGroup : NetworkServiceNotRunning;
    socket_ = std::move(socket);
    Request hello;
    hello.operation = Operation::Hello;
    hello.id = nextId_++;
    const Reply reply = exchangeLocked(hello, nullptr);
    if (reply.status == Status::Ok) {
        helloFlags_ = reply.flags;
        ++connection_;
        return 0;
    }
    dropLocked();
    return reply.status == Status::NotPermitted ? NotInNetworkGroup : NetworkServiceNotRunning;
}

Reply NetdClient::exchangeLocked(const Request& request, UniqueFd* fd) {
    const tunnel::Bytes message = encodeRequest(request);
    if (!sendMessage(socket_.get(), message)) {
        dropLocked();
        return transportFailure("the network service closed the connection");
    }
    const auto deadline = std::chrono::steady_clock::now() + replyLimit_;
    std::vector<UniqueFd> fds;
    for (;;) {
        if (!takeLateRepliesLocked(fds)) {
            const auto length = frameLength(input_);
            if (!length) {
                dropLocked();
                return transportFailure("the network service sent an oversized reply");
            }
            const auto reply = decodeReply(tunnel::ByteView(input_).subspan(4, *length - 4));
            if (!reply || reply->id != request.id) {
                dropLocked();
                return transportFailure("the network service sent a reply that does not fit");
            }
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(*length));
            if (fd && !fds.empty())
                *fd = std::move(fds.front());
            return *reply;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(socket_.get(), left)) {
            // Given up on, not the connection: its reply is dropped when it comes.
            late_[request.id] =
                request.operation == Operation::OpenTun || request.operation == Operation::OpenGre;
            return transportFailure("the network service did not answer in time");
        }
        if (!receiveAvailable(socket_.get(), input_, fds, MessageCap) &&
            frameLength(input_) == 0u) {
            dropLocked();
            return transportFailure("the network service closed the connection");
        }
    }
}

void NetdClient::dropLocked() {
    // Shut down, not only closed: a dial's lifeline shares the connection and must see it end.
    if (socket_.valid())
        ::shutdown(socket_.get(), SHUT_RDWR);
    socket_.reset();
    helloFlags_ = 0;
    input_.clear();
    late_.clear();
}

std::string replyError(const Reply& reply) {
    if (reply.status == Status::Ok)
        return {};
    std::string text = statusName(reply.status);
    if (!reply.text.empty())
        text += ": " + reply.text;
    return text;
}

std::string BrokerPrivileges::callForDescriptor(const Request& request, const char* what,
                                                Reply& reply, UniqueFd& descriptor) {
    UniqueFd fd;
    reply = client_.call(request, &fd);
    if (reply.status != Status::Ok)
        return replyError(reply);
    if (!fd.valid())
        return std::string("the network service sent no descriptor for ") + what;
    descriptor = std::move(fd);
    return {};
}

std::string BrokerPrivileges::openTun(const std::string& namePattern, tunnel::OpenedTun& tun) {
    Request request;
    request.operation = Operation::OpenTun;
    request.name = namePattern;
    // The offloads themselves are asked for by the engine on the descriptor it receives: the
    // owner of a TUN may, so the broker only has to create it with room for the headers.
    request.flags = tunnel::tunOffloadWanted() ? TunVnetHeader : 0;
    Reply reply;
    if (std::string error = callForDescriptor(request, "the TUN interface", reply, tun.fd);
        !error.empty())
        return error;
    tun.name = reply.text;
    tun.index = reply.interfaceIndex;
    return {};
}

std::string BrokerPrivileges::configureTun(int interfaceIndex, Ipv4 local, Ipv4 peer,
                                           std::uint16_t mtu) {
    Request request;
    request.operation = Operation::ConfigureTun;
    request.interfaceIndex = interfaceIndex;
    request.address = local;
    request.peer = peer;
    request.mtu = mtu;
    return replyError(client_.call(request));
}

std::string BrokerPrivileges::openGre(Ipv4 server, std::uint16_t callId, UniqueFd& socket) {
    Request request;
    request.operation = Operation::OpenGreCall;
    request.address = server;
    request.callId = callId;
    Reply reply;
    std::string error = callForDescriptor(request, "the GRE socket", reply, socket);
    if (reply.status == Status::UnknownOperation) {
        // A broker from before sockets were bound to their call gives one for the server.
        request.operation = Operation::OpenGre;
        error = callForDescriptor(request, "the GRE socket", reply, socket);
    }
    return error;
}

std::string BrokerPrivileges::bindGre(Ipv4 server, std::uint16_t callId, std::uint16_t peerCallId) {
    Request request;
    request.operation = Operation::BindGreCall;
    request.address = server;
    request.callId = callId;
    request.peerCallId = peerCallId;
    const Reply reply = client_.call(request);
    // A broker from before then lets the socket send to its server as it is.
    return reply.status == Status::UnknownOperation ? std::string() : replyError(reply);
}

std::string BrokerPrivileges::addTunnelRoutes(int interfaceIndex, Ipv4 server) {
    Request request;
    request.operation = Operation::AddTunnelRoutes;
    request.interfaceIndex = interfaceIndex;
    request.address = server;
    return replyError(client_.call(request));
}

std::string BrokerPrivileges::claimServer(Ipv4 server) {
    Request request;
    request.operation = Operation::ClaimServer;
    request.address = server;
    const Reply reply = client_.call(request);
    // A broker from before the claim checks the server when its routes are asked for.
    if (reply.status == Status::UnknownOperation)
        return {};
    return replyError(reply);
}

void BrokerPrivileges::removeTunnelRoutes(int interfaceIndex) {
    Request request;
    request.operation = Operation::RemoveTunnelRoutes;
    request.interfaceIndex = interfaceIndex;
    client_.callWhileConnected(request);
}

} // namespace vantor::netd

namespace vantor::netd {

std::string BrokerPrivileges::setTunnelDns(int interfaceIndex, const std::vector<Ipv4>& servers) {
    Request request;
    request.operation = Operation::SetDns;
    request.interfaceIndex = interfaceIndex;
    // The broker sees that the link is this connection's TUN, and routes every name to it.
    request.servers.assign(servers.begin(), servers.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                  servers.size(), MaxDnsServers)));
    return replyError(client_.call(request));
}

void BrokerPrivileges::revertTunnelDns(int interfaceIndex) {
    Request request;
    request.operation = Operation::RevertDns;
    request.interfaceIndex = interfaceIndex;
    client_.callWhileConnected(request);
}

std::string BrokerPrivileges::setGuard(const tunnel::GuardState& state) {
    if (state.allowedHosts.size() > tunnel::MaxGuardHosts)
        return "too many hosts outside the tunnel";
    Request request;
    request.operation = Operation::SetGuard;
    request.flags = (state.killSwitch ? GuardKillSwitch : 0) |
                    (state.carrier == tunnel::GuardCarrier::Pptp ? GuardPptp : 0);
    request.address = state.server;
    request.hosts = state.allowedHosts;
    Reply reply = client_.call(request);
    // A broker that restarted closed our old connection: the first call only finds that out.
    // Setting the same guard twice is harmless, and the new broker must hear it before the
    // grace of the old one's runs out.
    if (reply.status == Status::Failed && !client_.connected())
        reply = client_.call(request);
    return replyError(reply);
}

void BrokerPrivileges::clearGuard() {
    Request request;
    request.operation = Operation::ClearGuard;
    // A guard of a connection the broker closed is the next broker's to end (after its grace,
    // or when this process comes back for it with a new guard).
    client_.callWhileConnected(request);
}

} // namespace vantor::netd
