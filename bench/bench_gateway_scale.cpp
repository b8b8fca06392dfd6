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
#include "tunnel/io/icmp_echo.h"
#include "tunnel/l2tp/l2tp_tunnel.h"
#include "tunnel/ppp/dial_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vantor::tunnel;
using namespace std::chrono_literals;

namespace {

constexpr Ipv4 TunnelSubnet = 0x0A640000; // 10.100.0.0: the gateway is .1, callers from .10
constexpr std::uint16_t PingId = 0x5ca1;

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

void put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    put16(bytes, at, static_cast<std::uint16_t>(value >> 16));
    put16(bytes, at + 2, static_cast<std::uint16_t>(value & 0xffff));
}

// An IPv4 ICMP echo request of 28 bytes.
Bytes echoRequest(Ipv4 from, Ipv4 to, std::uint16_t sequence) {
    Bytes packet(28, 0);
    packet[0] = 0x45;
    put16(packet, 2, 28);
    packet[8] = 64; // TTL
    packet[9] = 1;  // ICMP
    put32(packet, 12, from);
    put32(packet, 16, to);
    put16(packet, 10, internetChecksum(ByteView(packet).first(20)));
    packet[20] = 8; // echo request
    put16(packet, 24, PingId);
    put16(packet, 26, sequence);
    put16(packet, 22, internetChecksum(ByteView(packet).subspan(20)));
    return packet;
}

bool isEchoReply(ByteView packet) {
    return packet.size() >= 28 && packet[0] == 0x45 && packet[9] == 1 && packet[20] == 0 &&
           packet[24] == (PingId >> 8) && packet[25] == (PingId & 0xff);
}

struct Caller {
    UdpSocket socket;
    std::unique_ptr<L2tpTunnel> tunnel;
    std::unique_ptr<DialSession> session;
    TimePoint started{};
    TimePoint connectedAt{};
    TimePoint answeredAt{};
    TimePoint lastPing{};
    bool connected = false;
    bool answered = false;
    bool over = false;
    std::uint16_t sequence = 0;
};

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

// All callers on one thread: their sockets in one epoll set, their timers looked at after each
// wake-up. The bench's own cost is not what is measured, so a walk over the callers is fine.
class CallerLoop {
public:
    CallerLoop(const Settings& settings, const UdpAddress& gateway)
        : settings_(settings), gateway_(gateway), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
    ~CallerLoop() { ::close(epoll_); }

    // Makes every caller's socket; why one could not be made, or empty.
    std::string prepare() {
        callers_.resize(static_cast<std::size_t>(settings_.callers));
        for (int i = 0; i < settings_.callers; ++i) {
            const std::string address =
                "10.201." + std::to_string(1 + i / 250) + '.' + std::to_string(1 + i % 250);
            auto socket = UdpSocket::bindTo(*resolveUdp(address, 0));
            if (!socket)
                return "cannot bind " + address + ": " + std::strerror(errno);
            Caller& caller = callers_[static_cast<std::size_t>(i)];
            caller.socket = std::move(*socket);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u32 = static_cast<std::uint32_t>(i);
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, caller.socket.fd(), &event) != 0)
                return std::string("epoll: ") + std::strerror(errno);
        }
        return {};
    }

    // Runs until `done` says so or `limit` has passed; starts callers while fewer than the
    // window are dialling.
    template <typename Done> void run(TimePoint limit, Done done) {
        std::vector<epoll_event> events(256);
        while (!done() && Clock::now() < limit) {
            startSome();
            const int ready = ::epoll_wait(epoll_, events.data(), int(events.size()), 2);
            const TimePoint now = Clock::now();
            for (int i = 0; i < ready; ++i) {
                Caller& caller = callers_[events[std::size_t(i)].data.u32];
                while (const auto datagram = caller.socket.receive()) {
                    if (!caller.tunnel)
                        continue;
                    caller.tunnel->receive(now, *datagram);
                    caller.session->poll(now);
                    check(caller, now);
                }
            }
            for (std::size_t i = 0; i < started_; ++i) {
                Caller& caller = callers_[i];
                // One that hung up still says goodbye (StopCCN, its retransmissions).
                if (caller.session->finished())
                    continue;
                if (const Deadline next = caller.session->nextDeadline(); next && *next <= now) {
                    caller.session->tick(now);
                    check(caller, now);
                }
                // A ping that got no answer (the link had no route yet) is sent again.
                if (caller.connected && !caller.answered && now - caller.lastPing > 1s)
                    ping(caller, now);
            }
        }
    }

    void hangUpAll() {
        const TimePoint now = Clock::now();
        for (std::size_t i = 0; i < started_; ++i)
            callers_[i].session->hangUp(now);
    }

    bool allFinished() const {
        for (std::size_t i = 0; i < started_; ++i)
            if (!callers_[i].session->finished())
                return false;
        return true;
    }

    int answered() const { return answered_; }
    int connected() const { return connectedNow_; }
    int failed() const { return failed_; }
    int lastError() const { return lastError_; }
    const std::vector<Caller>& callers() const { return callers_; }

private:
    void startSome() {
        while (started_ < callers_.size() && dialling_ < settings_.dialling) {
            Caller& caller = callers_[started_++];
            ++dialling_;
            Caller* raw = &caller;
            L2tpTunnelConfig tunnel;
            tunnel.hostName = "bench-caller";
            tunnel.helloInterval = std::chrono::seconds(settings_.keepaliveSeconds);
            caller.tunnel =
                std::make_unique<L2tpTunnel>(tunnel, [raw, this](const Bytes& datagram) {
                    raw->socket.sendTo(gateway_, datagram);
                });
            PppLinkConfig ppp;
            ppp.lcp.acceptedAuth = {false, false, true};
            ppp.credentials = Credentials("bench", "bench-password");
            ppp.echo.interval = std::chrono::seconds(settings_.keepaliveSeconds);
            caller.session = std::make_unique<DialSession>(*caller.tunnel, std::move(ppp));
            caller.session->onIpPacket = [this, raw](ByteView packet) {
                if (!raw->answered && isEchoReply(packet)) {
                    raw->answered = true;
                    raw->answeredAt = Clock::now();
                    ++answered_;
                }
            };
            caller.started = Clock::now();
            caller.session->start(caller.started);
        }
    }

    void ping(Caller& caller, TimePoint now) {
        const Ipv4 own = caller.session->link().ipcpAgreement().ownAddress;
        caller.lastPing = now;
        caller.session->sendIp(echoRequest(own, TunnelSubnet + 1, ++caller.sequence));
    }

    void check(Caller& caller, TimePoint now) {
        const DialProgress progress = caller.session->progress();
        if (progress == DialProgress::Connected && !caller.connected) {
            caller.connected = true;
            caller.connectedAt = now;
            ++connectedNow_;
            --dialling_;
            ping(caller, now);
        }
        if ((progress == DialProgress::Failed || progress == DialProgress::Disconnected) &&
            !caller.over) {
            caller.over = true;
            if (caller.connected) {
                --connectedNow_;
            } else {
                --dialling_;
                ++failed_;
                lastError_ = caller.session->error();
            }
        }
    }

    Settings settings_;
    UdpAddress gateway_;
    int epoll_;
    std::vector<Caller> callers_;
    std::size_t started_ = 0;
    int dialling_ = 0;
    int connectedNow_ = 0;
    int answered_ = 0;
    int failed_ = 0;
    int lastError_ = 0;
};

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
    CallerLoop loop(settings, *resolveUdp("127.0.0.1", port));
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
    const int stillConnected = loop.connected();

    loop.hangUpAll();
    loop.run(Clock::now() + 5s, [&] { return loop.allFinished(); });
    std::this_thread::sleep_for(500ms);
    const auto after = sampleGateway(*child);
    const char quit = 'q';
    static_cast<void>(::write(child->commands, &quit, 1));
    ::waitpid(child->pid, nullptr, 0);
    if (!idle || !loaded || !idled || !after) {
        std::fprintf(stderr, "the gateway stopped answering\n");
        return 1;
    }

    std::vector<double> connectTimes;
    std::vector<double> pingTimes;
    TimePoint lastConnected = start;
    for (const Caller& caller : loop.callers()) {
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
    std::printf("  gateway timer wake-ups while idle: %llu, mean %.1f us; longest since start "
                "%.1f us (%.1f us by the end of connecting)\n",
                static_cast<unsigned long long>(wakeUps),
                wakeUps > 0 ? double(nanos) / double(wakeUps) / 1000.0 : 0.0,
                double(idled->timerNanosecondsMax) / 1000.0,
                double(loaded->timerNanosecondsMax) / 1000.0);
    std::printf("  after hanging up: %d calls left in the gateway\n", after->calls);
    return calls == settings.callers ? 0 : 1;
}
