// What the TUN offloads cost and what they save.
//
// The codec alone, on one core: cutting a 64 KiB TCP packet the kernel hands over into segments
// of 1348 bytes, and merging the segments received from the tunnel into one write (each checked
// first). Then, as root, a TCP transfer through two TUN interfaces in namespaces of the bench's
// own with a relay between them that works as the engine does (tests/support/tun_pair.h), with
// offloads on and off: throughput, and this process's CPU seconds per GB (sender, receiver and
// relay all run in it, kernel time included).
//
// Usage: bench_tun_offload [megabytes per transfer, default 256]

#include "support/tun_pair.h"
#include "tunnel/io/tun_offload.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

using namespace vantor;
using namespace vantor::tunnel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t SegmentSize = 1348;
constexpr std::size_t LargePayload = 48 * SegmentSize;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A TCP packet as the kernel hands it over with segmentation offload (its checksum unfinished).
Bytes largeTcpPacket() {
    Bytes p(20 + 32 + LargePayload);
    p[0] = 0x45;
    p[2] = std::uint8_t(p.size() >> 8);
    p[3] = std::uint8_t(p.size());
    p[6] = 0x40;
    p[8] = 64;
    p[9] = 6;
    const std::uint8_t addresses[8] = {10, 0, 0, 1, 192, 0, 2, 80};
    std::copy(addresses, addresses + 8, p.begin() + 12);
    p[20] = 0xa0;
    p[22] = 0x14;
    p[23] = 0x51;
    p[32] = 0x80; // 32-byte header
    p[33] = 0x10; // ACK
    p[34] = 0x01;
    for (std::size_t i = 52; i < p.size(); ++i)
        p[i] = std::uint8_t(i * 7);
    return p;
}

void benchCodec() {
    Bytes large = largeTcpPacket();
    VnetHeader header;
    header.flags = VnetNeedsChecksum;
    header.gsoType = VnetGsoTcp4;
    header.gsoSize = SegmentSize;
    header.checksumStart = 20;
    header.checksumOffset = 16;
    SegmentSplitter splitter;
    std::vector<Bytes> segments(LargePayload / SegmentSize);
    constexpr int Rounds = 4000;
    auto start = Clock::now();
    for (int round = 0; round < Rounds; ++round) {
        if (!splitter.start(header, large).empty())
            std::abort();
        for (std::size_t i = 0; i < splitter.segmentCount(); ++i)
            splitter.segment(i, segments[i]);
    }
    double took = seconds(start);
    const double packets = double(Rounds) * double(segments.size());
    std::printf("split: %.0f ns per segment, %.2f GB/s\n", took / packets * 1e9,
                double(Rounds) * double(large.size()) / took / 1e9);

    TcpCoalescer coalescer(segments.size());
    std::size_t written = 0;
    start = Clock::now();
    for (int round = 0; round < Rounds; ++round) {
        for (const Bytes& segment : segments)
            coalescer.add(segment);
        coalescer.drain([&written](std::span<const ByteView> pieces) {
            for (const ByteView piece : pieces)
                written += piece.size();
        });
    }
    took = seconds(start);
    std::printf("merge: %.0f ns per segment, %.2f GB/s, %llu writes of %llu segments\n",
                took / packets * 1e9, double(written) / took / 1e9,
                static_cast<unsigned long long>(coalescer.mergedWrites()),
                static_cast<unsigned long long>(coalescer.mergedPackets()));
}

// One transfer of `bytes` through the pair; false when it could not run.
bool benchTransfer(bool offload, std::size_t bytes) {
    test::PeerNamespace far(QStringLiteral("offbench"));
    TunDevice near, farTun;
    if (const QString error = test::openTunPair(far, offload, near, farTun); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    UniqueFd listening(test::farSocket(far, SOCK_STREAM));
    if (!listening.valid())
        return false;
    std::size_t received = 0;
    std::thread server([&] {
        test::setSocketTimeouts(listening.get());
        UniqueFd connection(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::vector<std::uint8_t> buffer(256 * 1024);
        for (ssize_t got; connection.valid() &&
                          (got = ::recv(connection.get(), buffer.data(), buffer.size(), 0)) > 0;)
            received += std::size_t(got);
    });
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    {
        // The engine's own bound on packets per wake-up.
        test::TunRelay relay(near, farTun, 64);
        UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        test::setSocketTimeouts(client.get());
        const sockaddr_in address = test::tunPairFarEndpoint();
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0) {
            std::vector<std::uint8_t> chunk(256 * 1024, 0x5a);
            for (std::size_t sent = 0; sent < bytes;) {
                const ssize_t put =
                    ::send(client.get(), chunk.data(), std::min(chunk.size(), bytes - sent), 0);
                if (put <= 0)
                    break;
                sent += std::size_t(put);
            }
            ::shutdown(client.get(), SHUT_WR);
        }
        server.join();
    }
    const double took = seconds(start);
    const double cpu = cpuSeconds() - cpuBefore;
    const auto out = near.offloadCounters();
    const auto in = farTun.offloadCounters();
    std::printf("%-9s %7.0f Mbit/s  %5.2f CPU s/GB  (%llu MB; %llu large reads, %llu merged "
                "writes)%s\n",
                offload ? "offloads" : "plain", double(received) * 8 / took / 1e6,
                cpu / (double(received) / 1e9), static_cast<unsigned long long>(received >> 20),
                static_cast<unsigned long long>(out.largeReads),
                static_cast<unsigned long long>(in.mergedWrites),
                received == bytes ? "" : "  INCOMPLETE");
    return received == bytes;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    benchCodec();
    if (const QString skip = test::enterDialNamespace(); !skip.isEmpty()) {
        std::printf("transfer: skipped (%s)\n", qPrintable(skip));
        return 0;
    }
    bool ok = benchTransfer(true, megabytes << 20);
    ok = benchTransfer(false, megabytes << 20) && ok;
    return ok ? 0 : 1;
}
