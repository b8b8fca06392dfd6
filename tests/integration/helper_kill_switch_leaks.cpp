// The "internet" host of the leak test: run inside its namespace as
//   helper_kill_switch_leaks ADDR4 ADDR6
// it listens on those two addresses for every kind of probe (UDP port 4000, TCP port 4001, DNS
// on UDP port 53, ICMP and ICMPv6 echo requests) and prints one line per probe that arrives:
//   KIND SOURCE TEXT
// KIND is udp, tcp, dns, icmp; SOURCE the sender's address as it reached this host; TEXT the
// printable characters of the payload (the probe's tag). "ready" comes first. Ends when its
// standard input closes.

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Listener {
    int fd = -1;
    const char* kind = "";
    bool stream = false;   // a TCP listener: accept, then read the tag
    bool ipHeader = false; // a raw IPv4 socket: the payload starts after the IP header
};

std::string printable(const unsigned char* data, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        if (std::isalnum(data[i]) || data[i] == '-' || data[i] == '_')
            text += static_cast<char>(data[i]);
    return text;
}

std::string addressText(const sockaddr_storage& from) {
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, text,
                    sizeof text);
    else
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, text,
                    sizeof text);
    return text;
}

// A socket bound to the address (and port, for UDP and TCP).
int bound(int family, int type, int protocol, const char* address, int port) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int result = -1;
    if (family == AF_INET) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address, &in.sin_addr);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 in{};
        in.sin6_family = AF_INET6;
        in.sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, address, &in.sin6_addr);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in);
    }
    if (result != 0 || (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
        std::perror("bind");
        ::close(fd);
        return -1;
    }
    return fd;
}

void report(const char* kind, const sockaddr_storage& from, const std::string& text) {
    std::printf("%s %s %s\n", kind, addressText(from).c_str(), text.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: helper_kill_switch_leaks ADDR4 ADDR6\n", stderr);
        return 2;
    }
    const char* v4 = argv[1];
    const char* v6 = argv[2];
    std::vector<Listener> listeners{
        {bound(AF_INET, SOCK_DGRAM, 0, v4, 4000), "udp", false, false},
        {bound(AF_INET6, SOCK_DGRAM, 0, v6, 4000), "udp", false, false},
        {bound(AF_INET, SOCK_STREAM, 0, v4, 4001), "tcp", true, false},
        {bound(AF_INET6, SOCK_STREAM, 0, v6, 4001), "tcp", true, false},
        {bound(AF_INET, SOCK_DGRAM, 0, v4, 53), "dns", false, false},
        {bound(AF_INET6, SOCK_DGRAM, 0, v6, 53), "dns", false, false},
        {bound(AF_INET, SOCK_RAW, IPPROTO_ICMP, v4, 0), "icmp", false, true},
        {bound(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6, v6, 0), "icmp", false, false},
    };
    for (const Listener& listener : listeners)
        if (listener.fd < 0)
            return 1;
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        std::vector<pollfd> polled;
        for (const Listener& listener : listeners)
            polled.push_back(pollfd{listener.fd, POLLIN, 0});
        polled.push_back(pollfd{STDIN_FILENO, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), -1) < 0)
            continue;
        if (polled.back().revents != 0) {
            char ignored[64];
            if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0)
                return 0;
        }
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            if ((polled[i].revents & POLLIN) == 0)
                continue;
            const Listener& listener = listeners[i];
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            unsigned char buffer[2048];
            if (listener.stream) {
                const int connection = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&from),
                                                 &length, SOCK_CLOEXEC);
                if (connection < 0)
                    continue;
                // The tag follows the handshake at once; a probe that sends none is still one.
                pollfd wait{connection, POLLIN, 0};
                ssize_t got = 0;
                if (::poll(&wait, 1, 500) > 0)
                    got = ::read(connection, buffer, sizeof buffer);
                ::close(connection);
                report(listener.kind, from,
                       printable(buffer, got > 0 ? static_cast<std::size_t>(got) : 0));
                continue;
            }
            const ssize_t got = ::recvfrom(listener.fd, buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
            if (got <= 0)
                continue;
            std::size_t offset = 0;
            if (std::strcmp(listener.kind, "icmp") == 0) {
                // Echo requests only: the kernel's own replies and errors are not probes.
                if (listener.ipHeader) {
                    offset = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
                    if (static_cast<std::size_t>(got) < offset + 8 || buffer[offset] != ICMP_ECHO)
                        continue;
                } else if (got < 8 || buffer[0] != ICMP6_ECHO_REQUEST) {
                    continue;
                }
                offset += 8;
            } else if (std::strcmp(listener.kind, "dns") == 0) {
                offset = 12; // the header; the question's name carries the tag
            }
            if (static_cast<std::size_t>(got) < offset)
                continue;
            report(listener.kind, from,
                   printable(buffer + offset, static_cast<std::size_t>(got) - offset));
        }
    }
}
