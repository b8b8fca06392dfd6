#pragma once

#include <optional>
#include <sys/types.h>

namespace vantor {

// The user id of the process at the other end of a connected local socket, as the kernel saw it
// when the connection was made (SO_PEERCRED); none when the kernel cannot say.
std::optional<uid_t> peerUid(int socketDescriptor);

} // namespace vantor
