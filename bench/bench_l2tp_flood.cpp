// The line gateway's L2TP service under a flood of forged SCCRQs: a child process binds 200
// addresses of 10.200.0.0/16 (a local route on lo makes them its own) and sends SCCRQs from
// them round robin at the given rate, reading whatever the gateway sends back. Meanwhile a
// genuine caller (MS-CHAPv2) dials, hangs up and dials again. The bench reports what the flood
// sent and got back (the gateway may send an unproven source at most three times what it
// got), the gateway's half-open peak and how it made room, the genuine caller's connect
// times, the gateway's CPU share and the process's memory before and after. Needs root; it
// runs in a network namespace of its own, so the machine is never touched. Run by hand:
//   sudo build/bench/bench_l2tp_flood [seconds [SCCRQs per second]]
#include "bench_support.h"
#include "tunnel/crypto/mschap_v2.h"
#include "tunnel/dial_engine.h"
#include "tunnel/gateway/line_gateway.h"
#include "tunnel/l2tp/l2tp_header.h"
#include "tunnel/l2tp/l2tp_messages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantor::tunnel;
using namespace std::chrono_literals;

namespace {

constexpr int ForgedSources = 200;

struct FloodReport {
    std::uint64_t requests = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t datagramsReceived = 0;
    double seconds = 0;
};

// The child: waits for the gateway's port, floods for `seconds`, reads for two seconds more
// (the gateway's retransmissions and StopCCNs), then reports.
[[noreturn]] void flood(int commands, int reports, int seconds, int perSecond) {
    std::uint16_t port = 0;
    if (::read(commands, &port, sizeof port) != sizeof port)
        ::_exit(1);
    std::vector<UdpSocket> sockets;
    for (int i = 0; i < ForgedSources; ++i) {
        const std::string address =
            "10.200." + std::to_string(1 + i / 250) + '.' + std::to_string(1 + i % 250);
        auto socket = UdpSocket::bindTo(*resolveUdp(address, 1701));
        if (!socket)
            ::_exit(1);
        sockets.push_back(std::move(*socket));
    }
    const UdpAddress gateway = *resolveUdp("127.0.0.1", port);
    FloodReport report;
    std::mt19937 random(11);
    const auto drain = [&] {
        for (UdpSocket& socket : sockets)
            while (const auto datagram = socket.receive()) {
                report.bytesReceived += datagram->size();
                ++report.datagramsReceived;
            }
    };
    const TimePoint begin = Clock::now();
    const TimePoint end = begin + std::chrono::seconds(seconds);
    std::size_t next = 0;
    std::uint64_t due = 0;
    while (Clock::now() < end) {
        // As many as the rate asks by now: a late wake-up catches up.
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        due = static_cast<std::uint64_t>(elapsed * perSecond);
        while (report.requests < due) {
            TunnelSetup setup;
            setup.hostName = "flood";
            setup.assignedTunnelId = static_cast<std::uint16_t>(1 + random() % 65535);
            const Bytes request = encodeL2tpControl(0, 0, 0, 0, encodeAvpMessage(makeSccrq(setup)));
            if (sockets[next].sendTo(gateway, request))
                report.bytesSent += request.size();
            ++report.requests;
            next = (next + 1) % sockets.size();
        }
        drain();
        std::this_thread::sleep_for(2ms);
    }
    report.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const TimePoint after = Clock::now() + 2s;
    while (Clock::now() < after) {
        drain();
        std::this_thread::sleep_for(10ms);
    }
    if (::write(reports, &report, sizeof report) != sizeof report)
        ::_exit(1);
    ::_exit(0);
}

// Dials the gateway once over L2TP; the time to Connected in ms, or a negative error.
double dialOnce(const LineGateway& gateway) {
    DialRequest request;
    request.server = "127.0.0.1";
    request.port = gateway.port();
    request.ppp.lcp.acceptedAuth = {false, false, true};
    request.ppp.credentials = Credentials("bench", "bench-password");
    return vantor::bench::timeToConnected(std::move(request));
}

} // namespace

int main(int argc, char** argv) {
    const int floodSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int perSecond = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    if (!vantor::bench::enterOwnNetworkNamespace() ||
        std::system("ip route add local 10.200.0.0/16 dev lo") != 0) {
        std::fprintf(stderr, "needs root for a network namespace of its own: %s\n",
                     std::strerror(errno));
        return 2;
    }
    const auto child = vantor::bench::forkFlood(
        [&](int commands, int reports) { flood(commands, reports, floodSeconds, perSecond); });
    if (!child)
        return 1;

    GatewayConfig config = vantor::bench::benchGatewayConfig(0x0A4F0000);
    config.poolSize = 16;
    config.farewellLimit = 1s;
    LineGateway gateway(config);
    if (const std::string error = gateway.start(); !error.empty()) {
        std::fprintf(stderr, "gateway: %s\n", error.c_str());
        return 1;
    }
    const double quietDial = dialOnce(gateway);
    const long rssBefore = vantor::bench::rssKilobytes();

    const std::uint16_t port = gateway.port();
    if (::write(child->commands, &port, sizeof port) != sizeof port)
        return 1;
    const double cpuBefore = vantor::bench::cpuSeconds();
    const TimePoint floodStart = Clock::now();
    std::this_thread::sleep_for(500ms);
    // The genuine caller dials again and again while the flood lasts; the dialling itself is
    // a little of the process's CPU time.
    std::vector<double> dials;
    long rssPeak = rssBefore;
    int halfOpenPeakSeen = 0;
    while (Clock::now() - floodStart < std::chrono::seconds(floodSeconds) - 1s) {
        dials.push_back(dialOnce(gateway));
        rssPeak = std::max(rssPeak, vantor::bench::rssKilobytes());
        halfOpenPeakSeen = std::max(halfOpenPeakSeen, gateway.status().halfOpen);
        std::this_thread::sleep_for(500ms);
    }
    while (Clock::now() - floodStart < std::chrono::seconds(floodSeconds)) {
        rssPeak = std::max(rssPeak, vantor::bench::rssKilobytes());
        std::this_thread::sleep_for(50ms);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - floodStart).count();
    const double cpu = vantor::bench::cpuSeconds() - cpuBefore;
    const GatewayStatus during = gateway.status();

    FloodReport report;
    const bool reported = ::read(child->reports, &report, sizeof report) == sizeof report;
    ::waitpid(child->pid, nullptr, 0);
    const GatewayStatus after = gateway.status();

    std::printf("L2TP SCCRQ flood from %d forged sources, %d/s for %.1f s:\n", ForgedSources,
                perSecond, report.seconds);
    if (!reported) {
        std::printf("  the flood did not report\n");
        return 1;
    }
    std::printf("  flood sent %llu SCCRQs, %llu bytes; got back %llu datagrams, %llu bytes "
                "(%.2f times what it sent)\n",
                static_cast<unsigned long long>(report.requests),
                static_cast<unsigned long long>(report.bytesSent),
                static_cast<unsigned long long>(report.datagramsReceived),
                static_cast<unsigned long long>(report.bytesReceived),
                report.bytesSent ? double(report.bytesReceived) / double(report.bytesSent) : 0.0);
    std::printf("  gateway: half-open peak %d (cap %d, sampled %d), %d unproven tunnels made "
                "room, %d SCCRQs ignored, %llu datagrams held back by the send budget\n",
                after.halfOpenPeak, config.halfOpenLimit, halfOpenPeakSeen, after.evictedUnproven,
                after.refusedHalfOpen, static_cast<unsigned long long>(after.heldBack));
    std::printf("  gateway CPU over the flood: %.2f s of %.1f s, %.1f%% of one core (with the "
                "genuine caller's dials)\n",
                cpu, wall, 100.0 * cpu / wall);
    std::printf("  memory (VmRSS): %ld kB before the flood, %ld kB at most during it\n", rssBefore,
                rssPeak);
    std::printf("  genuine caller: %.1f ms without the flood; during it:", quietDial);
    double worst = 0;
    int failures = 0;
    for (const double dial : dials) {
        std::printf(" %.1f", dial);
        if (dial < 0)
            ++failures;
        else
            worst = std::max(worst, dial);
    }
    std::printf(" ms\n  %zu dials during the flood, %d failed, slowest %.1f ms; calls at the "
                "end of the flood %d (connected %d)\n",
                dials.size(), failures, worst, during.calls, during.connected);
    return failures == 0 ? 0 : 1;
}
