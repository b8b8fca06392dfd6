// The line gateway with a thousand L2TP callers at once. A child process runs the gateway
// (MS-CHAPv2, no TUN: it answers pings to its own address itself), so its memory and CPU are
// its own; this process is every caller: each an L2tpTunnel and a DialSession on a UDP socket
// bound to an address of its own (10.201.0.0/16, made local on lo), all driven by one loop on
// this thread. Each caller, once connected, pings the gateway's tunnel address through its PPP
// link and waits for the answer. Then all of them stay connected and idle for a while, with
// short LCP echo and L2TP HELLO intervals on both ends, before hanging up.
// Reported: the time for all to connect and each to have its ping answered, the gateway's
// resident memory per call, its CPU while the calls idle with keepalives, and the time one of
// its timer wake-ups takes (measured inside the gateway). The gateway keeps its default
// limits (half-open caps per source and in all, the authentication throttle); the callers
// dial through a window of at most DIALLING at once, below the half-open cap, as callers
// arriving over a few seconds would. Needs root; it runs in a network namespace of its own,
// so the machine is never touched. Run by bench/run_gateway_scale_bench.sh, or by hand:
//   sudo build/bench/bench_gateway_scale [CALLERS [IDLE_SECONDS [KEEPALIVE_SECONDS [DIALLING]]]]
#include "bench_support.h"
#include "tunnel/l2tp_caller_swarm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vantor::tunnel;
using namespace std::chrono_literals;

namespace {

constexpr Ipv4 TunnelSubnet = 0x0A640000; // 10.100.0.0: the gateway is .1, callers from .10
constexpr Ipv4 FirstSource = 0x0AC90101;  // 10.201.1.1

// What the gateway's process says of itself when asked.
struct GatewaySample {
    long rssKilobytes = 0;
    double cpuSeconds = 0;
    int calls = 0;
    int connected = 0;
    int halfOpenPeak = 0;
    int refusedHalfOpen = 0;
    int evictedUnproven = 0;
    int authThrottled = 0;
    std::uint64_t echoReplies = 0;
    std::uint64_t timerWakeUps = 0;
    std::uint64_t timerNanoseconds = 0;
    std::uint64_t timerNanosecondsMax = 0;
    std::uint64_t timerCallsDue = 0;
};

struct Settings {
    int callers = 1000;
    int idleSeconds = 30;
    int keepaliveSeconds = 2;
    int dialling = 128;
};

// The child: a gateway for `callers` callers with short keepalives; it writes its port, then
// answers each byte on `commands` with a sample ('s') or ends ('q', or the pipe closing).
[[noreturn]] void serveGateway(int commands, int reports, const Settings& settings) {
    GatewayConfig config = vantor::bench::benchGatewayConfig(TunnelSubnet);
    config.poolSize = settings.callers + 16;
    config.ppp.echo.interval = std::chrono::seconds(settings.keepaliveSeconds);
    config.tunnel.helloInterval = std::chrono::seconds(settings.keepaliveSeconds);
    config.farewellLimit = 2s;
    LineGateway gateway(config);
    std::uint16_t port = 0;
    if (gateway.start().empty())
        port = gateway.port();
    if (::write(reports, &port, sizeof port) != sizeof port || port == 0)
        ::_exit(1);
    char command = 0;
    while (::read(commands, &command, 1) == 1 && command == 's') {
        const GatewayStatus status = gateway.status();
        GatewaySample sample;
        sample.rssKilobytes = vantor::bench::rssKilobytes();
        sample.cpuSeconds = vantor::bench::cpuSeconds();
        sample.calls = status.calls;
        sample.connected = status.connected;
        sample.halfOpenPeak = status.halfOpenPeak;
        sample.refusedHalfOpen = status.refusedHalfOpen;
        sample.evictedUnproven = status.evictedUnproven;
        sample.authThrottled = status.authThrottled;
        sample.echoReplies = status.echoReplies;
        sample.timerWakeUps = status.timerWakeUps;
        sample.timerNanoseconds = status.timerNanoseconds;
        sample.timerNanosecondsMax = status.timerNanosecondsMax;
        sample.timerCallsDue = status.timerCallsDue;
        if (::write(reports, &sample, sizeof sample) != sizeof sample)
            break;
    }
    ::_exit(0);
}

std::optional<GatewaySample> sampleGateway(const vantor::bench::FloodChild& child) {
    const char command = 's';
    GatewaySample sample;
    if (::write(child.commands, &command, 1) != 1 ||
        ::read(child.reports, &sample, sizeof sample) != sizeof sample)
        return std::nullopt;
    return sample;
}

double secondsBetween(TimePoint a, TimePoint b) {
    return std::chrono::duration<double>(b - a).count();
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * double(values.size() - 1));
    return values[at];
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (argc > 1)
        settings.callers = std::clamp(std::atoi(argv[1]), 1, 60000);
    if (argc > 2)
        settings.idleSeconds = std::clamp(std::atoi(argv[2]), 0, 3600);
    if (argc > 3)
        settings.keepaliveSeconds = std::clamp(std::atoi(argv[3]), 1, 3600);
    if (argc > 4)
        settings.dialling = std::clamp(std::atoi(argv[4]), 1, 60000);
    // A socket per caller: more descriptors than the usual soft limit of 1024.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (!vantor::bench::enterOwnNetworkNamespace() ||
        std::system("ip route add local 10.201.0.0/16 dev lo") != 0) {
        std::fprintf(stderr, "needs root for a network namespace of its own: %s\n",
                     std::strerror(errno));
        return 2;
    }
    // Forked before this process has any thread.
    const auto child = vantor::bench::forkFlood(
        [&](int commands, int reports) { serveGateway(commands, reports, settings); });
    if (!child)
        return 1;
    std::uint16_t port = 0;
    if (::read(child->reports, &port, sizeof port) != sizeof port || port == 0) {
        std::fprintf(stderr, "the gateway did not start\n");
        return 1;
    }
    const auto idle = sampleGateway(*child);
    tunneltest::SwarmConfig swarm;
    swarm.firstSource = FirstSource;
    swarm.gateway = *resolveUdp("127.0.0.1", port);
    swarm.pingTarget = TunnelSubnet + 1;
    swarm.dialling = settings.dialling;
    swarm.user = "bench";
    swarm.password = "bench-password";
    swarm.keepalive = std::chrono::seconds(settings.keepaliveSeconds);
    tunneltest::CallerSwarm loop(swarm, settings.callers);
    if (const std::string error = loop.prepare(); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    const TimePoint start = Clock::now();
    const double callerCpuStart = vantor::bench::cpuSeconds();
    loop.run(start + 120s, [&] { return loop.answered() + loop.failed() >= settings.callers; });
    const TimePoint allAnswered = Clock::now();
    const double callerCpuConnect = vantor::bench::cpuSeconds() - callerCpuStart;
    const auto loaded = sampleGateway(*child);

    loop.run(Clock::now() + std::chrono::seconds(settings.idleSeconds), [] { return false; });
    const auto idled = sampleGateway(*child);
    const int stillConnected = loop.connectedNow();

    loop.hangUpAll();
    loop.run(Clock::now() + 5s, [&] { return loop.allFinished(); });
    std::this_thread::sleep_for(500ms);
    const auto after = sampleGateway(*child);
    const char quit = 'q';
    if (::write(child->commands, &quit, 1) != 1)
        std::fprintf(stderr, "the gateway did not take its quit command\n");
    ::waitpid(child->pid, nullptr, 0);
    if (!idle || !loaded || !idled || !after) {
        std::fprintf(stderr, "the gateway stopped answering\n");
        return 1;
    }

    std::vector<double> connectTimes;
    std::vector<double> pingTimes;
    TimePoint lastConnected = start;
    for (const tunneltest::SwarmCaller& caller : loop.callers()) {
        if (!caller.connected)
            continue;
        connectTimes.push_back(1000 * secondsBetween(caller.started, caller.connectedAt));
        lastConnected = std::max(lastConnected, caller.connectedAt);
        if (caller.answered)
            pingTimes.push_back(1000 * secondsBetween(caller.connectedAt, caller.answeredAt));
    }
    const int calls = loop.answered();
    std::printf("line gateway with %d L2TP callers (MS-CHAPv2, at most %d dialling at once), "
                "keepalives every %d s:\n",
                settings.callers, settings.dialling, settings.keepaliveSeconds);
    std::printf("  connected %zu, ping answered %d, failed %d (last error %d)\n",
                connectTimes.size(), calls, loop.failed(), loop.lastError());
    std::printf("  all connected after %.2f s, all pings answered after %.2f s (target 10 s)\n",
                secondsBetween(start, lastConnected), secondsBetween(start, allAnswered));
    std::printf("  one dial to connected: median %.1f ms, 99th percentile %.1f ms, slowest %.1f "
                "ms; ping after connecting: median %.1f ms, slowest %.1f ms\n",
                percentile(connectTimes, 0.5), percentile(connectTimes, 0.99),
                percentile(connectTimes, 1.0), percentile(pingTimes, 0.5),
                percentile(pingTimes, 1.0));
    std::printf("  gateway half-open peak %d, SCCRQs ignored %d, unproven evicted %d, "
                "throttled %d\n",
                loaded->halfOpenPeak, loaded->refusedHalfOpen, loaded->evictedUnproven,
                loaded->authThrottled);
    const long rssDelta = loaded->rssKilobytes - idle->rssKilobytes;
    std::printf("  gateway memory (VmRSS): %ld KiB without calls, %ld KiB with %d, %.1f KiB per "
                "call (target 64)\n",
                idle->rssKilobytes, loaded->rssKilobytes, loaded->calls,
                loaded->calls > 0 ? double(rssDelta) / loaded->calls : 0.0);
    const double idleCpu = idled->cpuSeconds - loaded->cpuSeconds;
    std::printf("  gateway CPU while %d calls idle for %d s: %.2f s, %.2f%% of one core (%d "
                "still connected at the end)\n",
                idled->connected, settings.idleSeconds, idleCpu,
                settings.idleSeconds > 0 ? 100.0 * idleCpu / settings.idleSeconds : 0.0,
                stillConnected);
    std::printf("  gateway CPU while they connected: %.2f s (the callers' process: %.2f s)\n",
                loaded->cpuSeconds - idle->cpuSeconds, callerCpuConnect);
    const std::uint64_t wakeUps = idled->timerWakeUps - loaded->timerWakeUps;
    const std::uint64_t nanos = idled->timerNanoseconds - loaded->timerNanoseconds;
    const std::uint64_t due = idled->timerCallsDue - loaded->timerCallsDue;
    std::printf("  gateway timer wake-ups while idle: %llu, mean %.1f us with %.1f calls due each "
                "(%.2f us per call due); longest since start %.1f us (%.1f us by the end of "
                "connecting)\n",
                static_cast<unsigned long long>(wakeUps),
                wakeUps > 0 ? double(nanos) / double(wakeUps) / 1000.0 : 0.0,
                wakeUps > 0 ? double(due) / double(wakeUps) : 0.0,
                due > 0 ? double(nanos) / double(due) / 1000.0 : 0.0,
                double(idled->timerNanosecondsMax) / 1000.0,
                double(loaded->timerNanosecondsMax) / 1000.0);
    std::printf("  after hanging up: %d calls left in the gateway\n", after->calls);
    return calls == settings.callers ? 0 : 1;
}
