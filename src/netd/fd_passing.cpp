#include "netd/fd_passing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace vantor::netd {

bool sendMessage(int socket, const tunnel::Bytes& bytes, int fd) {
    iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // Messages are far smaller than a socket buffer: a part sent means the peer stopped
        // reading, and a broker does not wait for a peer.
        return sent == static_cast<ssize_t>(bytes.size());
    }
}

namespace {

#ifndef SO_PASSRIGHTS
constexpr int SO_PASSRIGHTS = 83; // Linux 6.16; older headers do not name it
#endif

// Reads into `buffer` up to `cap`; with `fds` null there is no control buffer, and descriptors
// that come are dropped by the kernel (MSG_CTRUNC), counted in `dropped`.
bool receive(int socket, tunnel::Bytes& buffer, std::vector<tunnel::UniqueFd>* fds, std::size_t cap,
             bool& dropped) {
    while (buffer.size() < cap) {
        std::uint8_t chunk[1024];
        iovec part{chunk, std::min(sizeof chunk, cap - buffer.size())};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        if (fds) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
        }
        const ssize_t got = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        for (cmsghdr* header = fds ? CMSG_FIRSTHDR(&message) : nullptr; header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                fds->emplace_back(fd);
            }
        }
        if (got == 0)
            return false;
        buffer.insert(buffer.end(), chunk, chunk + got);
        if (message.msg_flags & MSG_CTRUNC) {
            dropped = true;
            // Descriptors cut off for want of room would be lost silently: say the connection
            // failed.
            if (fds)
                return false;
        }
    }
    return true;
}

} // namespace

bool receiveAvailable(int socket, tunnel::Bytes& buffer, std::vector<tunnel::UniqueFd>& fds,
                      std::size_t cap) {
    bool dropped = false;
    return receive(socket, buffer, &fds, cap, dropped);
}

bool receiveRefusingDescriptors(int socket, tunnel::Bytes& buffer, std::size_t cap,
                                bool& descriptorsCame) {
    return receive(socket, buffer, nullptr, cap, descriptorsCame);
}

bool refuseDescriptors(int socket) {
    const int off = 0;
    return ::setsockopt(socket, SOL_SOCKET, SO_PASSRIGHTS, &off, sizeof off) == 0;
}

bool waitReadable(int socket, std::chrono::milliseconds limit) {
    pollfd watched{socket, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

} // namespace vantor::netd
