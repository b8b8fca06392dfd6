/*
 * Measures the round trip of one ICMP echo to an IPv4 host. Each call resolves the host, opens its
 * own datagram or raw ICMP socket, sends one request and reads datagrams until one matches or the
 * deadline passes. Calls share only the socket kind, the identifier, the sequence counter and the
 * note that datagram sockets are refused, the last two being atomics. A reply is matched by
 * address, sequence number and a random cookie in the data, so late or foreign replies are passed
 * over.
 */
#include "platform/linux/network/icmp_socket_echo.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcIcmp, "vantor.catalogue.icmp")

namespace vantor {

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr int kHeaderBytes = 8;
constexpr int kMaxDataBytes = 65507 - kHeaderBytes;
constexpr int kCookieBytes = 8;

// Closes the socket on every way out of echo(). Copying is deleted because two owners would close
// the same descriptor twice.
class SocketHandle {
public:
    explicit SocketHandle(int fd) : m_fd(fd) {}
    ~SocketHandle() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

nanoseconds clockNow(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
}

// Adds the bytes as big-endian 16-bit words, folds the carries back in and inverts the result. For
// 08 00 00 00 00 01 00 02 the sum is 0x0803 and the checksum 0xf7fc.
quint16 internetChecksum(const std::vector<quint8>& bytes) {
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += quint32(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
    if (bytes.size() % 2)
        sum += quint32(bytes.back() << 8);
    // Repeated because folding can carry again: 0x1ffff becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

quint16 read16(const quint8* at) {
    return quint16(at[0] << 8 | at[1]);
}

std::optional<in_addr> resolveIPv4(const QString& host) {
    const QByteArray name = host.trimmed().toUtf8();
    // An embedded zero byte would cut the C string short and look up a different name.
    if (name.isEmpty() || name.contains('\0'))
        return std::nullopt;
    in_addr address{};
    if (::inet_pton(AF_INET, name.constData(), &address) == 1)
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    std::optional<in_addr> first;
    for (const addrinfo* entry = found; entry && !first; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in resolved{};
            std::memcpy(&resolved, entry->ai_addr, sizeof resolved);
            first = resolved.sin_addr;
        }
    }
    ::freeaddrinfo(found);
    return first;
}

// Non-blocking, because poll can report a datagram that is gone by the time it is read; a blocking
// read could then outlast the deadline.
int openIcmpSocket(int type) {
    return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
}

void configure(int fd, bool raw, int ttl) {
    const int on = 1;
    // Leaves the don't-fragment bit clear, so requests larger than the path MTU are fragmented
    // rather than refused.
    const int noFragmentFlag = IP_PMTUDISC_DONT;
    ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &noFragmentFlag, sizeof noFragmentFlag);
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (raw) {
        // Only echo replies reach this socket, not every ICMP message of the host.
        icmp_filter filter{};
        filter.data = ~(1U << ICMP_ECHOREPLY);
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
}

// Arrival of one datagram on two clocks: monotonic is read right after recvmsg returns,
// kernelRealtime is the kernel's own stamp and is empty when none came along.
struct Received {
    nanoseconds monotonic{0};
    std::optional<nanoseconds> kernelRealtime;
};

// Reads one datagram; false when there is none or it is not an ICMP message we can use.
bool receiveOne(int fd, std::vector<quint8>& buffer, sockaddr_in& from, Received& when,
                ssize_t& length) {
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[256];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    length = ::recvmsg(fd, &message, 0);
    when.monotonic = clockNow(CLOCK_MONOTONIC);
    when.kernelRealtime.reset();
    // A truncated datagram is longer than any reply expected here.
    if (length < 0 || (message.msg_flags & MSG_TRUNC))
        return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
            c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp{};
            // Copied out because control data need not be aligned for a timespec.
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            when.kernelRealtime = std::chrono::seconds(stamp.tv_sec) + nanoseconds(stamp.tv_nsec);
        }
    }
    return true;
}

} // namespace

// The upper bound is exclusive, so the identifier lies between 1 and 0xfffe and stays the same for
// the object's life.
IcmpSocketEcho::IcmpSocketEcho(SocketKind kind)
    : m_kind(kind), m_rawIdentifier(quint16(QRandomGenerator::global()->bounded(1, 0xffff))) {}

IcmpEcho::Reply IcmpSocketEcho::echo(const QString& host, int dataBytes, int ttl,
                                     std::chrono::milliseconds wait) {
    Reply reply;
    const std::optional<in_addr> target = resolveIPv4(host);
    if (!target) {
        reply.failure = Failure::NotResolved;
        return reply;
    }

    int fd = -1;
    bool raw = false;
    if (m_kind != SocketKind::RawOnly && !m_datagramRefused.load(std::memory_order_relaxed)) {
        fd = openIcmpSocket(SOCK_DGRAM);
        // Only a refusal for lack of permission is remembered, and later calls then go straight to
        // a raw socket. Other errors, such as running out of descriptors, may pass, so the
        // datagram socket is tried again next time.
        if (fd < 0 && m_kind == SocketKind::Automatic && (errno == EACCES || errno == EPERM))
            m_datagramRefused.store(true, std::memory_order_relaxed);
    }
    if (fd < 0 && m_kind != SocketKind::DatagramOnly) {
        fd = openIcmpSocket(SOCK_RAW);
        raw = true;
    }
    if (fd < 0) {
        qCDebug(lcIcmp) << "no ICMP socket:" << std::strerror(errno);
        reply.failure = Failure::Unavailable;
        return reply;
    }
    const SocketHandle socket(fd);
    configure(fd, raw, ttl);

    // Brings the size into 0 to 65499 before it is used to size the request.
    dataBytes = std::clamp(dataBytes, 0, kMaxDataBytes);
    const quint16 sequence = m_sequence.fetch_add(1, std::memory_order_relaxed);
    const quint64 cookie = QRandomGenerator::global()->generate64();
    // The vector starts zeroed, which the checksum relies on: its own two bytes must be 0 while
    // the sum is taken.
    std::vector<quint8> request(size_t(kHeaderBytes + dataBytes));
    request[0] = ICMP_ECHO;
    request[4] = quint8(m_rawIdentifier >> 8);
    request[5] = quint8(m_rawIdentifier);
    request[6] = quint8(sequence >> 8);
    request[7] = quint8(sequence);
    // The first 8 data bytes carry the cookie, lowest byte first; the rest hold their own index
    // modulo 256. With 32 data bytes, bytes 8 to 31 are 8 to 31.
    for (int i = 0; i < dataBytes; ++i)
        request[size_t(kHeaderBytes + i)] =
            i < kCookieBytes ? quint8(cookie >> (8 * i)) : quint8(i);
    const quint16 sum = internetChecksum(request);
    request[2] = quint8(sum >> 8);
    request[3] = quint8(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = *target;
    // Both clocks are read before sending: the wall clock to compare with the kernel's stamp, the
    // monotonic one for the deadline and as the fallback measure.
    const nanoseconds sentRealtime = clockNow(CLOCK_REALTIME);
    const nanoseconds sentMonotonic = clockNow(CLOCK_MONOTONIC);
    const nanoseconds deadline = sentMonotonic + wait;
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0) {
        qCDebug(lcIcmp) << "echo request not sent:" << std::strerror(errno);
        reply.failure = Failure::SendFailed;
        return reply;
    }

    // Room for the largest IP header and the reply; anything longer is not ours.
    std::vector<quint8> buffer(request.size() + 60 + 1);
    // Any datagram that does not match goes back to the top, where the time left is worked out
    // afresh, so stray traffic cannot extend the wait. A wait of zero ends at once with NoReply.
    for (;;) {
        const nanoseconds now = clockNow(CLOCK_MONOTONIC);
        if (now >= deadline)
            break;
        const nanoseconds left = deadline - now;
        // Splits the rest into seconds and nanoseconds: 1500 ms becomes 1 and 500000000.
        const timespec timeout{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::ppoll(&waiting, 1, &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        sockaddr_in from{};
        Received when;
        ssize_t length = 0;
        if (!receiveOne(fd, buffer, from, when, length))
            continue;
        const quint8* icmp = buffer.data();
        ssize_t icmpLength = length;
        // A raw socket delivers the IP header too, a datagram socket only the ICMP message. The
        // low four bits of the first byte give the header length in 4-byte words: 0x45 means 5 * 4
        // = 20 bytes.
        if (raw) {
            if (length < 20)
                continue;
            const ssize_t ipHeader = (buffer[0] & 0x0f) * 4;
            icmp += ipHeader;
            icmpLength -= ipHeader;
        }
        // The length is tested first: an exact match guarantees that the header and data bytes
        // read below were really received. It also rejects a negative length left by an oversized
        // header field.
        if (icmpLength != ssize_t(request.size()) || icmp[0] != ICMP_ECHOREPLY || icmp[1] != 0)
            continue;
        if (from.sin_addr.s_addr != target->s_addr || read16(icmp + 6) != sequence)
            continue;
        // A datagram socket's identifier is chosen by the kernel, which also filters by it.
        if (raw && read16(icmp + 4) != m_rawIdentifier)
            continue;
        // With fewer than 8 data bytes only that part of the cookie was sent, so only that part is
        // compared; with none, this test passes.
        if (std::memcmp(icmp + kHeaderBytes, request.data() + kHeaderBytes,
                        size_t(std::min(dataBytes, kCookieBytes))) != 0)
            continue;

        const nanoseconds monotonicRtt = when.monotonic - sentMonotonic;
        nanoseconds rtt = monotonicRtt;
        // The kernel's stamp is taken on arrival, before this thread was woken; it is used only
        // when the wall clock did not jump in between.
        if (when.kernelRealtime) {
            // If the kernel gives 12.1 ms and the monotonic clock 12.4 ms, 12.1 is reported. Had
            // the wall clock jumped ahead by a second, 1012.1 would exceed 12.4 and the monotonic
            // value would stand.
            const nanoseconds kernelRtt = *when.kernelRealtime - sentRealtime;
            if (kernelRtt.count() >= 0 && kernelRtt <= monotonicRtt)
                rtt = kernelRtt;
        }
        reply.ok = true;
        reply.failure = Failure::None;
        reply.rtt = std::chrono::duration_cast<microseconds>(rtt);
        return reply;
    }
    // Without a reply, rtt holds the time spent waiting, so callers must look at `ok` before
    // reading it as a round trip.
    reply.rtt = std::chrono::duration_cast<microseconds>(clockNow(CLOCK_MONOTONIC) - sentMonotonic);
    reply.failure = Failure::NoReply;
    return reply;
}

} // namespace vantor
