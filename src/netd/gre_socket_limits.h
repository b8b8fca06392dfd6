#pragma once

#include "tunnel/network_privileges.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

namespace vantor::netd {

using tunnel::Ipv4;

// The first 16 bits of an enhanced GRE header, masked to the key-present bit and the version,
// and what they are in PPTP's GRE (RFC 2637 4.1).
inline constexpr std::uint16_t GreKeyAndVersionMask = 0x2007;
inline constexpr std::uint16_t GreKeyAndVersion1 = 0x2001;

// Holds a raw GRE socket, before it is handed to a caller, to what one PPTP call needs. It
// carries `mark` (SO_MARK: the caller cannot change it without CAP_NET_ADMIN), by which the
// firewall table lets out only GRE from a local address to the server with the server's call
// id; and a socket filter, locked so the caller cannot detach or replace it, passes in only
// enhanced GRE from `server` keyed with `callId` (ours: the other calls to the same server carry
// theirs), also after the caller disconnects the socket. What queued before the filter was
// attached is thrown away. Empty, or why the socket could not be held.
std::string confineGreSocket(int fd, Ipv4 server, std::uint16_t callId, std::uint32_t mark);

// The inode that names the socket behind `fd` in the list of raw sockets (0 when it cannot be
// known).
ino_t socketInode(int fd);

// The inodes of the raw GRE sockets of this network namespace that `owner` made (the broker's
// are its own, whoever holds them now); nothing when the list cannot be read.
std::optional<std::set<ino_t>> rawGreSocketInodes(uid_t owner);

} // namespace vantor::netd
