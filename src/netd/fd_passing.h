#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/base/unique_fd.h"

#include <chrono>
#include <vector>

namespace vantor::netd {

// Sends `bytes` on a stream socket without waiting, with `fd` (when valid) as SCM_RIGHTS on the
// first byte. False when not all of it could go at once (the peer does not read) or the
// connection is gone.
bool sendMessage(int socket, const tunnel::Bytes& bytes, int fd = -1);

// Reads what waits on a non-blocking socket into `buffer`, keeping every descriptor that arrives
// (close-on-exec) in `fds`. Returns false when the peer has closed or the connection failed;
// true otherwise, also when nothing was waiting.
bool receiveAvailable(int socket, tunnel::Bytes& buffer, std::vector<tunnel::UniqueFd>& fds,
                      std::size_t cap);

// Asks the kernel to refuse every descriptor sent to `socket` (SO_PASSRIGHTS off): the sender's
// sendmsg fails with EPERM and nothing reaches us. On a listening socket the connections it
// accepts inherit it when they connect. False where the kernel has no such option (before Linux
// 6.16); receiveRefusingDescriptors() still never installs one there.
bool refuseDescriptors(int socket);

// As receiveAvailable(), but with no room for control messages at all: the kernel drops a
// descriptor that comes (setting `descriptorsCame`) without ever installing it here. A descriptor
// we held would have to be closed, and closing one whose file the sender serves (FUSE, a hung
// network mount) waits for the sender, for ever if it likes.
bool receiveRefusingDescriptors(int socket, tunnel::Bytes& buffer, std::size_t cap,
                                bool& descriptorsCame);

// Waits up to `limit` until the socket is readable; false on time-out.
bool waitReadable(int socket, std::chrono::milliseconds limit);

} // namespace vantor::netd
