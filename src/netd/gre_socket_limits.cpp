#include "netd/gre_socket_limits.h"

#include "tunnel/pptp/gre.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/filter.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace vantor::netd {

std::string confineGreSocket(int fd, Ipv4 server, std::uint16_t callId, std::uint32_t mark) {
    if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
        return std::string("cannot mark the GRE socket: ") + std::strerror(errno);
    // A raw IPv4 socket's filter sees each packet from its IP header on, reassembled. The
    // enhanced GRE header (RFC 2637 4.1) follows the IP header: flags with the key bit and
    // version 1, then the payload length and the receiver's call id (the key's low 16 bits).
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9), // protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, tunnel::gre::IpProtocol, 0, 9),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 12), // source address
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, server, 0, 7),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0), // X: the IP header's length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),  // flags and version
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, GreKeyAndVersionMask),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, GreKeyAndVersion1, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 6), // call id
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, callId, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu), // the whole packet
        BPF_STMT(BPF_RET | BPF_K, 0),           // none of it
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
        return std::string("cannot filter the GRE socket: ") + std::strerror(errno);
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &on, sizeof on) != 0)
        return std::string("cannot lock the GRE socket's filter: ") + std::strerror(errno);
    // Whatever reached the socket before its filter did is anyone's.
    char packet[2048];
    while (::recv(fd, packet, sizeof packet, MSG_DONTWAIT) >= 0) {
    }
    return {};
}

ino_t socketInode(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

std::optional<std::set<ino_t>> rawGreSocketInodes(uid_t owner) {
    // Through /proc/self: a unit with ProcSubset=pid has no /proc/net.
    std::ifstream list("/proc/self/net/raw");
    if (!list)
        return std::nullopt;
    std::set<ino_t> inodes;
    std::string line;
    std::getline(list, line); // the heading
    while (std::getline(list, line)) {
        // "sl: local:protocol remote:port st tx:rx tr:when retransmits uid timeout inode ..."
        unsigned protocol = 0;
        unsigned long uid = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), " %*d: %*x:%x %*x:%*x %*x %*x:%*x %*x:%*x %*x %lu %*d %lu",
                        &protocol, &uid, &inode) == 3 &&
            protocol == tunnel::gre::IpProtocol && uid == owner)
            inodes.insert(static_cast<ino_t>(inode));
    }
    return inodes;
}

} // namespace vantor::netd
