#pragma once
// What the dial-up benches share: a network namespace of their own with loopback up, the
// process's CPU time and resident memory, and one timed dial.
#include "tunnel/crypto/mschap_v2.h"
#include "tunnel/dial_engine.h"
#include "tunnel/gateway/line_gateway.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vantor::bench {

// Moves this process into a network namespace of its own with loopback up: the benches change
// TUN devices and routes, never the machine's. False without root.
inline bool enterOwnNetworkNamespace() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP),
                     ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    ::close(fd);
    return up;
}

// User and system CPU seconds of this process (RUSAGE_SELF) or its ended children.
inline double cpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// This process's resident memory in KiB; -1 when /proc cannot say.
inline long rssKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// A gateway on an ephemeral port that knows one account, "bench" / "bench-password", checked
// with MS-CHAPv2; its own address is `subnet` + 1 and its pool starts at `subnet` + 10.
inline tunnel::GatewayConfig benchGatewayConfig(tunnel::Ipv4 subnet) {
    tunnel::GatewayConfig config;
    config.port = 0;
    config.ownAddress = subnet + 1;
    config.poolFirst = subnet + 10;
    config.requiredAuth = {false, false, true};
    config.lookup = [](std::string_view name) -> std::optional<tunnel::StoredCredential> {
        if (name != "bench")
            return std::nullopt;
        tunnel::StoredCredential stored;
        stored.ntHash = tunnel::ntPasswordHash("bench-password");
        return stored;
    };
    return config;
}

// A flooding child process and the pipes to it: the parent writes its commands, reads its
// report.
struct FloodChild {
    pid_t pid = -1;
    int commands = -1;
    int reports = -1;
};

// Forks `flood(commands, reports)`, which never returns. Forked before any thread exists, so the
// child shares no locks with the gateway's thread.
template <class Flood> std::optional<FloodChild> forkFlood(Flood flood) {
    int commands[2];
    int reports[2];
    if (::pipe(commands) != 0 || ::pipe(reports) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::close(commands[1]);
        ::close(reports[0]);
        flood(commands[0], reports[1]);
    }
    ::close(commands[0]);
    ::close(reports[1]);
    return FloodChild{child, commands[1], reports[0]};
}

// Dials once with a fresh engine and hangs up again: the time from the dial call to Connected in
// milliseconds, or minus the dial error when it did not connect within 20 s.
inline double timeToConnected(tunnel::DialRequest request) {
    using namespace std::chrono_literals;
    tunnel::DialEngine engine;
    std::atomic<std::int64_t> tookUs{-1};
    std::atomic<int> failed{0};
    const tunnel::TimePoint start = tunnel::Clock::now();
    engine.dial(std::move(request), [&](tunnel::DialProgress progress, int error) {
        if (progress == tunnel::DialProgress::Connected)
            tookUs =
                std::chrono::duration_cast<std::chrono::microseconds>(tunnel::Clock::now() - start)
                    .count();
        else if (progress == tunnel::DialProgress::Failed)
            failed = error == 0 ? -1 : error;
    });
    while (tookUs < 0 && failed == 0 && tunnel::Clock::now() - start < 20s)
        std::this_thread::sleep_for(1ms);
    const double result =
        tookUs >= 0 ? double(tookUs.load()) / 1000.0 : -double(failed == 0 ? 1 : failed.load());
    engine.hangUp();
    engine.waitUntilIdle(10s);
    return result;
}

} // namespace vantor::bench
