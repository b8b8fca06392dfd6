// The line gateway's PPTP service under an Echo-Request flood: a child process opens 8 control
// connections from 127.0.0.2, starts each (SCCRQ), then streams Echo-Requests on all of them
// and never reads; a connection the gateway closes is opened again 50 ms later. The bench
// reports the gateway's share of one core over the flood (this process's CPU time while its
// main thread sleeps: the gateway's thread is all that runs), what the flood sent, how many of
// its connections the gateway closed, the process's peak memory, and the time a genuine PPTP caller
// (MS-CHAPv2, MPPE-128) takes to connect without and during the flood. Needs root (raw GRE); it
// runs in a network namespace of its own, so the machine is never touched. Run by hand:
//   sudo build/bench/bench_pptp_flood [seconds]
#include "bench_support.h"
#include "tunnel/crypto/mschap_v2.h"
#include "tunnel/dial_engine.h"
#include "tunnel/gateway/line_gateway.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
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

constexpr int FloodConnections = 8;

// What the flood child reports when told to stop.
struct FloodReport {
    std::uint64_t bytesSent = 0;
    std::uint64_t closedByGateway = 0;
    std::uint64_t connectionsOpened = 0;
};

int openFloodConnection(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096; // what the gateway answers stays on its side
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The child: floods until the command pipe closes, then writes its report.
[[noreturn]] void flood(int commands, int reports) {
    std::uint16_t port = 0;
    if (::read(commands, &port, sizeof port) != sizeof port)
        ::_exit(1);
    PptpStartControl start;
    start.hostName = "flood";
    const Bytes startBytes = encodePptp(start);
    Bytes echoes;
    for (std::uint32_t i = 0; i < 4096; ++i)
        appendBytes(echoes, encodePptp(PptpEcho{false, i, 0, 0}));
    struct Slot {
        int fd = -1;
        Bytes pending;
        TimePoint reopenAt{};
    };
    std::vector<Slot> slots(FloodConnections);
    FloodReport report;
    for (;;) {
        const TimePoint now = Clock::now();
        std::vector<pollfd> polls;
        polls.push_back({commands, POLLIN, 0});
        for (Slot& slot : slots) {
            if (slot.fd < 0 && now >= slot.reopenAt) {
                slot.fd = openFloodConnection(port);
                slot.pending = startBytes;
                report.connectionsOpened += slot.fd >= 0 ? 1 : 0;
                if (slot.fd < 0)
                    slot.reopenAt = now + 50ms;
            }
            polls.push_back({slot.fd, POLLOUT, 0});
        }
        ::poll(polls.data(), polls.size(), 10);
        if (polls[0].revents != 0)
            break;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            Slot& slot = slots[i];
            if (slot.fd < 0 || polls[i + 1].revents == 0)
                continue;
            for (;;) {
                if (slot.pending.empty())
                    slot.pending = echoes;
                const ssize_t n =
                    ::send(slot.fd, slot.pending.data(), slot.pending.size(), MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                        ::close(slot.fd);
                        slot.fd = -1;
                        slot.reopenAt = Clock::now() + 50ms;
                        ++report.closedByGateway;
                    }
                    break;
                }
                report.bytesSent += std::uint64_t(n);
                slot.pending.erase(slot.pending.begin(), slot.pending.begin() + n);
            }
        }
    }
    if (::write(reports, &report, sizeof report) != sizeof report)
        ::_exit(1);
    ::_exit(0);
}

// Dials the gateway once over PPTP; the time to Connected in ms, or a negative error.
double dialOnce(const LineGateway& gateway) {
    DialRequest request;
    request.server = "127.0.0.1";
    request.mode = DialMode::Pptp;
    request.port = gateway.port();
    request.pptpPort = gateway.pptpPort();
    request.ppp.lcp.acceptedAuth = {false, false, true};
    request.ppp.credentials = Credentials("bench", "bench-password");
    request.ppp.ccp.policy = EncryptionPolicy::Require;
    return vantor::bench::timeToConnected(std::move(request));
}

} // namespace

int main(int argc, char** argv) {
    const int floodSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!vantor::bench::enterOwnNetworkNamespace()) {
        std::fprintf(stderr, "needs root for a network namespace of its own: %s\n",
                     std::strerror(errno));
        return 2;
    }
    const auto child = vantor::bench::forkFlood(flood);
    if (!child)
        return 1;

    GatewayConfig config = vantor::bench::benchGatewayConfig(0x0A4E0000);
    config.poolSize = 16;
    config.ppp.ccp = ccpConfigFor(MppeOffer::Stateless);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    config.farewellLimit = 1s;
    LineGateway gateway(config);
    if (const std::string error = gateway.start(); !error.empty() || gateway.pptpPort() == 0) {
        std::fprintf(stderr, "gateway: %s %s\n", error.c_str(), gateway.pptpProblem().c_str());
        return 1;
    }
    const double quietDial = dialOnce(gateway);

    const std::uint16_t port = gateway.pptpPort();
    if (::write(child->commands, &port, sizeof port) != sizeof port)
        return 1;
    std::this_thread::sleep_for(200ms); // the flood under way
    const double cpuBefore = vantor::bench::cpuSeconds(RUSAGE_SELF);
    const TimePoint wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(floodSeconds));
    const double cpu = vantor::bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const GatewayStatus during = gateway.status();
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    const double floodDial = dialOnce(gateway);

    ::close(child->commands);
    FloodReport report;
    const bool reported = ::read(child->reports, &report, sizeof report) == sizeof report;
    ::waitpid(child->pid, nullptr, 0);
    const double floodCpu = vantor::bench::cpuSeconds(RUSAGE_CHILDREN);

    std::printf("PPTP Echo-Request flood, %d connections from one address that never read, "
                "%.1f s:\n",
                FloodConnections, wall);
    std::printf("  gateway CPU: %.2f s, %.1f%% of one core (the flood's own process: %.2f s)\n",
                cpu, 100.0 * cpu / wall, floodCpu);
    if (reported)
        std::printf("  flood wrote %.1f MiB (%.1f MiB/s) into its sockets (what a closed one held "
                    "never reached the gateway); connections opened %llu, closed by the gateway "
                    "%llu\n",
                    double(report.bytesSent) / 1048576.0,
                    double(report.bytesSent) / 1048576.0 / wall,
                    static_cast<unsigned long long>(report.connectionsOpened),
                    static_cast<unsigned long long>(report.closedByGateway));
    std::printf(
        "  gateway during the flood: %d calls alive, %d refused half-open; peak RSS %.1f MiB\n",
        during.calls, during.refusedHalfOpen, double(self.ru_maxrss) / 1024.0);
    std::printf("  genuine PPTP caller to Connected: %.1f ms quiet, %.1f ms during the flood "
                "(negative: failed with that error)\n",
                quietDial, floodDial);
    return quietDial > 0 && floodDial > 0 ? 0 : 1;
}
