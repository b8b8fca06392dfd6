// Runs inside a network namespace for tst_icmp_namespaces (and the probe benchmarks).
//
//   respond ADDRESS=DELAY_MS ...
//       Makes the namespace's kernel ignore echo requests, then answers each request to one of
//       the addresses after that address's delay, from that address. Prints "ready" once it
//       listens; ends when its standard input closes.
//   probe auto|datagram|raw HOST [--ping-group "LOW HIGH"] [--nobody]
//       Sets net.ipv4.ping_group_range of the namespace when asked, drops to the user nobody
//       when asked, sends one echo request (56 bytes, TTL 64, wait 10 s) and prints
//       "ok MICROSECONDS" or "failed REASON".

#include "platform/linux/network/icmp_socket_echo.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <grp.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <queue>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool writeProc(const char* path, const QByteArray& value) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(value) == value.size();
}

// The Internet checksum: big-endian 16-bit words are added, an odd last byte counting as a high
// half, and the sum is folded and inverted. The checksum field must be zero beforehand. For the
// bytes 00 00 00 00 00 01 00 02 the sum is 3 and the result 0xfffc.
quint16 checksum(const quint8* data, size_t length) {
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += quint32(data[i] << 8 | data[i + 1]);
    if (length % 2)
        sum += quint32(data[length - 1] << 8);
    // One fold can carry again: 0x1ffff becomes 0x10000, and only the second pass gives 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// A reply waiting for its time. `socket` is an index into the responder's list, not a descriptor.
// The comparison is "greater" so that the priority queue, with std::greater, keeps the earliest
// reply on top.
struct Pending {
    Clock::time_point due;
    size_t socket = 0;
    sockaddr_in to{};
    std::vector<quint8> packet;
    bool operator>(const Pending& other) const { return due > other.due; }
};

// One thread does it all: it sleeps until a request, the next due reply or the end of standard
// input. Returns 2 when the setup fails, 1 when polling fails and 0 when the input closes.
int respond(int argc, char** argv) {
    // Done before "ready" is printed, as the kernel would otherwise answer requests itself,
    // without the delay.
    if (!writeProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")) {
        std::fprintf(stderr, "cannot set icmp_echo_ignore_all\n");
        return 2;
    }
    std::vector<int> sockets;
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 2; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        // For "ADDRESS=50" the part before the sign is the address and the rest gives 50 ms. A
        // delay that is not a number becomes 0, an immediate answer.
        const qsizetype equals = arg.indexOf('=');
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (equals < 0 || ::inet_pton(AF_INET, arg.left(equals).constData(), &local.sin_addr) != 1)
            return 2;
        const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        icmp_filter filter{};
        // A set bit blocks that ICMP type. Echo request is type 8, so the mask 0xfffffeff lets
        // only requests through.
        filter.data = ~(1U << ICMP_ECHO);
        // Binding limits the socket to packets sent to this address and makes it the source of the
        // replies, so the index of a socket also identifies the address and its delay.
        if (fd < 0 || ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            std::perror("responder socket");
            return 2;
        }
        sockets.push_back(fd);
        delays.emplace_back(arg.mid(equals + 1).toInt());
    }
    std::printf("ready\n");
    // Standard output is buffered in blocks when it is a pipe, so without the flush a waiting
    // parent would not see the line.
    std::fflush(stdout);

    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
    std::vector<pollfd> watched;
    for (const int fd : sockets)
        watched.push_back({fd, POLLIN, 0});
    // Standard input goes last, so that watched[s] and sockets[s] keep the same index.
    watched.push_back({STDIN_FILENO, POLLIN, 0});
    std::vector<quint8> buffer(65536);
    for (;;) {
        timespec timeout{1, 0};
        if (!pending.empty()) {
            // An overdue reply would give a negative timeout, which ppoll rejects, so it is raised
            // to zero. With 1.25 s left the timeout is 1 s and 250000000 ns.
            const auto left = std::max(Clock::duration::zero(), pending.top().due - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout = {time_t(ns / 1000000000), long(ns % 1000000000)};
        }
        if (::ppoll(watched.data(), watched.size(), &timeout, nullptr) < 0 && errno != EINTR)
            return 1;
        // Any event counts, not just POLLIN, since a closed pipe may report only a hang-up. Bytes
        // that do arrive are thrown away.
        if (watched.back().revents) {
            char discard[256];
            if (::read(STDIN_FILENO, discard, sizeof discard) <= 0)
                return 0; // the test has gone
        }
        for (size_t s = 0; s < sockets.size(); ++s) {
            if (!(watched[s].revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t length = ::recvfrom(sockets[s], buffer.data(), buffer.size(), 0,
                                              reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (length < 20)
                continue;
            // An IPv4 raw socket delivers the IP header too. Its length is the low half of the
            // first byte, in 4-byte words: 0x45 gives 5 * 4 = 20. The ICMP header needs another 8
            // bytes.
            const size_t header = size_t(buffer[0] & 0x0f) * 4;
            if (size_t(length) < header + 8 || buffer[header] != ICMP_ECHO)
                continue;
            Pending reply;
            reply.due = Clock::now() + delays[s];
            reply.socket = s;
            reply.to = from;
            // Only the ICMP part is kept, as the kernel writes a new IP header on sending.
            // Identifier, sequence number and payload stay as they came, so the sender can match
            // the reply.
            reply.packet.assign(buffer.begin() + qsizetype(header), buffer.begin() + length);
            if (reply.packet.size() < 8)
                continue;
            reply.packet[0] = ICMP_ECHOREPLY;
            // The old checksum must be cleared before the new one is computed over the same bytes.
            reply.packet[2] = reply.packet[3] = 0;
            const quint16 sum = checksum(reply.packet.data(), reply.packet.size());
            reply.packet[2] = quint8(sum >> 8);
            reply.packet[3] = quint8(sum);
            pending.push(std::move(reply));
        }
        while (!pending.empty() && pending.top().due <= Clock::now()) {
            // This refers to the entry inside the queue, so the packet has to be sent before pop()
            // destroys it.
            const Pending& due = pending.top();
            ::sendto(sockets[due.socket], due.packet.data(), due.packet.size(), 0,
                     reinterpret_cast<const sockaddr*>(&due.to), sizeof due.to);
            pending.pop();
        }
    }
}

// A failed echo is a result like any other: it is printed and the exit code is still 0. Code 2
// means that the arguments or the setup were wrong.
int probe(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const QByteArray mode(argv[2]);
    const QString host = QString::fromUtf8(argv[3]);
    bool nobody = false;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ping-group") == 0 && i + 1 < argc) {
            // Written while the arguments are read, before any change of user, because an
            // unprivileged user may not set it.
            if (!writeProc("/proc/sys/net/ipv4/ping_group_range", argv[++i]))
                return 2;
        } else if (std::strcmp(argv[i], "--nobody") == 0) {
            nobody = true;
        }
    }
    // The order matters: after setuid() the process may no longer change its groups. The
    // supplementary groups are dropped as well because the kernel also checks them against the
    // ping group range.
    if (nobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 2;
    using Kind = vantor::IcmpSocketEcho::SocketKind;
    // Any mode other than "datagram" and "raw" ends up as Automatic, not just "auto".
    const Kind kind = mode == "datagram" ? Kind::DatagramOnly
                      : mode == "raw"    ? Kind::RawOnly
                                         : Kind::Automatic;
    // Created only after the change of user, so that its sockets are opened with the rights under
    // test.
    vantor::IcmpSocketEcho echo(kind);
    const vantor::IcmpEcho::Reply reply = echo.echo(host, 56, 64, std::chrono::seconds(10));
    if (reply.ok) {
        std::printf("ok %lld\n", static_cast<long long>(reply.rtt.count()));
        return 0;
    }
    using Failure = vantor::IcmpEcho::Failure;
    const char* reason = reply.failure == Failure::Unavailable   ? "unavailable"
                         : reply.failure == Failure::NotResolved ? "not-resolved"
                         : reply.failure == Failure::SendFailed  ? "not-sent"
                                                                 : "no-reply";
    std::printf("failed %s\n", reason);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "respond") == 0)
        return respond(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "probe") == 0)
        return probe(argc, argv);
    std::fprintf(stderr, "usage: respond ADDRESS=DELAY_MS... | probe MODE HOST [options]\n");
    return 2;
}
