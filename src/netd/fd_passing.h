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

// Waits up to `limit` until the socket is readable; false on time-out.
bool waitReadable(int socket, std::chrono::milliseconds limit);

} // namespace vantor::netd
