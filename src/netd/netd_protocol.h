#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/ppp/ipcp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The network broker's wire protocol. Every message is a 4-byte big-endian length and that many
// bytes; a request is a version, an operation, a request number and the operation's fixed fields,
// nothing more and nothing less; a reply is a version, a status, the request's number, an
// interface index, flags and a short text. A descriptor (TUN, GRE socket) travels beside the
// reply as SCM_RIGHTS. Small and rigid on purpose: the broker is privileged, so it must be able
// to refuse anything it did not expect.
namespace vantor::netd {

using tunnel::Ipv4;

inline constexpr std::uint16_t ProtocolVersion = 1;
// No message of this protocol comes near it; a length above it ends the connection.
inline constexpr std::size_t MaxMessageSize = 512;
inline constexpr std::size_t MaxDnsServers = 8;
inline constexpr std::size_t MaxInterfaceName = 15; // IFNAMSIZ - 1

enum class Operation : std::uint16_t {
    Hello = 1,              // may this peer use the broker; does a resolver service run
    OpenTun = 2,            // a new TUN interface for the caller: name, flags; a descriptor back
    ConfigureTun = 3,       // address, peer and MTU of a TUN this connection holds; brought up
    OpenGre = 4,            // refused: a GRE socket is opened for one call (OpenGreCall)
    AddTunnelRoutes = 5,    // server host route, 0.0.0.0/1 and 128.0.0.0/1 through our TUN
    RemoveTunnelRoutes = 6, // what AddTunnelRoutes added for that TUN
    AddBypassRoute = 7,     // a host route outside the tunnel: destination, gateway, interface
    DeleteBypassRoute = 8,  // one this connection added
    SetDns = 9,             // DNS servers of a link (our TUN, or the default route's adapter)
    RevertDns = 10,         // the link's own servers again (one this connection changed)
    KeepDns = 11,           // accepted, keeps nothing: every change goes with the connection
    SetGuard = 12,          // the firewall table for this connection's state: flags, server, hosts
    ClearGuard = 13,        // this connection's part of the firewall table goes
    ClaimServer = 14,       // the server a dial is about to reach: no other connection's TUN
                            // may hold it (a broker without it answers UnknownOperation)
    // A raw GRE socket connected to a server that receives only the GRE of our call id (the key
    // the server sends with); a descriptor back. It sends nothing until bound to the peer's id.
    OpenGreCall = 15,
    // Lets the socket of (server, call id) send GRE with the peer's call id, once.
    BindGreCall = 16,
};

enum class Status : std::uint16_t {
    Ok = 0,
    BadVersion = 1,       // a protocol version the broker does not speak
    Malformed = 2,        // a message shorter or longer than its operation's fields
    UnknownOperation = 3, //
    NotPermitted = 4,     // the peer is neither root nor a member of the broker's group
    NotYours = 5,         // an interface, route or DNS change of another connection, or none
    Invalid = 6,          // a field the operation does not accept (not unicast, a bad name ...)
    Failed = 7,           // the system refused the change
    Unavailable = 8,      // no resolver service to tell
    Exhausted = 9,        // this connection holds as much as the broker gives one
};

// Hello's flags.
inline constexpr std::uint32_t ResolverAvailable = 1;
// OpenTun's flags.
inline constexpr std::uint32_t TunVnetHeader = 1; // IFF_VNET_HDR, for offloads
inline constexpr std::uint32_t KnownTunFlags = TunVnetHeader;
// SetGuard's flags.
inline constexpr std::uint32_t GuardKillSwitch = 1; // IPv4 outside the tunnel closed too
inline constexpr std::uint32_t GuardPptp = 2;       // the server's carrier is PPTP, else L2TP
inline constexpr std::uint32_t KnownGuardFlags = GuardKillSwitch | GuardPptp;

struct Request {
    Operation operation = Operation::Hello;
    std::uint32_t id = 0;
    std::string name;        // OpenTun: interface name pattern
    std::uint32_t flags = 0; // OpenTun, SetGuard
    std::int32_t interfaceIndex = 0;
    // ConfigureTun: local; OpenGre, AddTunnelRoutes, SetGuard: server; bypass: target
    Ipv4 address = 0;
    Ipv4 peer = 0; // ConfigureTun: peer; bypass: gateway
    std::uint16_t mtu = 0;
    std::vector<Ipv4> servers;    // SetDns
    std::vector<Ipv4> hosts;      // SetGuard: reachable outside the tunnel
    std::uint16_t callId = 0;     // OpenGreCall, BindGreCall: ours (the key we receive with)
    std::uint16_t peerCallId = 0; // BindGreCall: the server's (the key we send with)
};

struct Reply {
    Status status = Status::Ok;
    std::uint32_t id = 0;
    std::int32_t interfaceIndex = 0;
    std::uint32_t flags = 0;
    std::string text; // OpenTun: the interface's name; otherwise why it failed
};

// One message as sent: the length prefix and the payload.
tunnel::Bytes encodeRequest(const Request& request);
tunnel::Bytes encodeReply(const Reply& reply);

// A payload (without the length prefix) read as a request: the request, or the status the
// broker answers it with. `id` is the request's number as far as it could be read (0 when not).
struct DecodedRequest {
    Status status = Status::Ok;
    Request request;
};
DecodedRequest decodeRequest(tunnel::ByteView payload);
std::optional<Reply> decodeReply(tunnel::ByteView payload);

// Frames: how many bytes the message at the front of `buffer` takes (prefix included), 0 when it
// is not complete yet, std::nullopt when its length is over the cap.
std::optional<std::size_t> frameLength(tunnel::ByteView buffer);

const char* statusName(Status status);

} // namespace vantor::netd
