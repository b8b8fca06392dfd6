#pragma once

#include "netd/netd_protocol.h"
#include "tunnel/base/dial_error.h"
#include "tunnel/network_privileges.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor::netd {

// The socket the broker listens on unless the settings name another.
inline constexpr const char* DefaultSocketPath = "/run/vantor/netd.sock";

// How long a request waits for the broker's reply. Longer than the broker's longest request (a
// DNS change: its D-Bus calls to the resolver are bounded at 10 s in all), with room for a busy
// machine: a request given up on while the broker still works at it leaves a change the caller
// does not know about.
inline constexpr std::chrono::milliseconds DefaultReplyLimit = std::chrono::seconds(15);

// One connection to the network broker, shared by everything in a process that needs it: what
// the broker changes for this process lives as long as this connection, so it is opened once and
// kept. Requests are serialised; each waits a bounded time for its reply, and one that waited in
// vain fails on its own: the connection stays (closing it would undo the whole tunnel), and the
// reply that comes late is read and dropped. A connection the broker dropped (it restarted, and
// undid our changes) is opened again for the next request.
class NetdClient {
public:
    explicit NetdClient(std::string socketPath,
                        std::chrono::milliseconds replyLimit = DefaultReplyLimit);
    ~NetdClient();
    NetdClient(const NetdClient&) = delete;
    NetdClient& operator=(const NetdClient&) = delete;

    // 0 when the broker answers and lets this process in; otherwise the dial error that says why
    // not: 711 (no broker listens) or 5 (this user may not use it).
    int problem();
    // Whether the broker can tell a resolver service about DNS servers.
    bool resolverAvailable();

    // Sends one request and waits for its reply; a descriptor that came with it goes to `fd`,
    // and the number of the connection it went on to `connection`. A transport failure comes
    // back as a Failed reply whose text says what happened.
    Reply call(Request request, tunnel::UniqueFd* fd = nullptr,
               std::uint64_t* connection = nullptr);
    // Sends a request that undoes a change, only on the connection the change was made on
    // (`connection`, or whichever is open when 0): once the broker has closed that connection,
    // the change went with it, and a new connection would wait for a broker that may not be
    // running yet only to be told the change is not its own. Nothing when that connection is
    // gone, before the request or while it waited for the reply: the change is undone already.
    std::optional<Reply> callWhileConnected(Request request, std::uint64_t connection = 0);

    // A second descriptor of the connection (opened first if need be), for a dial to watch: it
    // hangs up when the broker goes away or this client gives the connection up, since either
    // way the broker undoes what it made for us. Invalid when no connection can be had.
    tunnel::UniqueFd lifeline();

    const std::string& socketPath() const { return socketPath_; }
    // Whether a connection is open now (a failed request may have given it up).
    bool connected();

private:
    // Whether the broker has closed our connection since the last reply (or sent what nobody
    // asked for): then it is given up, and the next request opens a new one.
    bool peerClosedLocked();
    // Takes the complete replies in `input_` that answer requests given up on; false when one
    // there answers nothing we asked.
    bool takeLateRepliesLocked(std::vector<tunnel::UniqueFd>& fds);
    int connectLocked();
    Reply exchangeLocked(const Request& request, tunnel::UniqueFd* fd);
    void dropLocked();

    std::string socketPath_;
    std::chrono::milliseconds replyLimit_;
    std::mutex mutex_;
    tunnel::UniqueFd socket_;
    std::uint32_t nextId_ = 1;
    // What has come of the next reply, kept across requests: one given up on may still be coming.
    tunnel::Bytes input_;
    // The requests given up on whose replies are still to come, and whether each brings a
    // descriptor when it succeeds (they come in the order of their replies).
    std::map<std::uint32_t, bool> late_;
    std::uint32_t helloFlags_ = 0;
    // Counts the connections opened; the open one's number while `socket_` is valid.
    std::uint64_t connection_ = 0;
};

// The dial-up engine's network privileges through the broker.
class BrokerPrivileges : public tunnel::NetworkPrivileges {
public:
    explicit BrokerPrivileges(NetdClient& client) : client_(client) {}

    int unavailable() override { return client_.problem(); }
    std::string openTun(const std::string& namePattern, tunnel::OpenedTun& tun) override;
    std::string configureTun(int interfaceIndex, Ipv4 local, Ipv4 peer, std::uint16_t mtu) override;
    std::string openGre(Ipv4 server, std::uint16_t callId, tunnel::UniqueFd& socket) override;
    std::string bindGre(Ipv4 server, std::uint16_t callId, std::uint16_t peerCallId) override;
    std::string addTunnelRoutes(int interfaceIndex, Ipv4 server) override;
    std::string claimServer(Ipv4 server) override;
    void removeTunnelRoutes(int interfaceIndex) override;
    tunnel::UniqueFd lifeline() override { return client_.lifeline(); }
    std::string setTunnelDns(int interfaceIndex, const std::vector<Ipv4>& servers) override;
    void revertTunnelDns(int interfaceIndex) override;
    std::string setGuard(const tunnel::GuardState& state) override;
    void clearGuard() override;
    // What fails here is the broker's refusal, or its connection lost: never a missing TUN.
    int refusalError() const override { return tunnel::dial_error::NetworkServiceRefused; }

private:
    // A call whose reply carries a descriptor; `what` names it in the error when none came.
    std::string callForDescriptor(const Request& request, const char* what, Reply& reply,
                                  tunnel::UniqueFd& descriptor);

    NetdClient& client_;
};

// Why a reply is not Ok, in words: the status and the broker's text.
std::string replyError(const Reply& reply);

} // namespace vantor::netd
