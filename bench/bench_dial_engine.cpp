// The engine on real sockets and a real TUN: the time from the dial call to Connected against
// the line gateway on loopback (MS-CHAPv2), and to the end of a hang-up, for L2TP and for PPTP
// with 128-bit MPPE (TCP control connection, raw GRE). Needs root; it runs in a network
// namespace of its own, so the machine is never touched. Run by hand:
//   sudo build/bench/bench_dial_engine [dials]
#include "tunnel/dial_engine.h"
#include "tunnel/line_gateway.h"
#include "tunnel/mschap_v2.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantor::tunnel;
using namespace std::chrono_literals;

namespace {

bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP),
                     ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    ::close(fd);
    return ok;
}

double milliseconds(Duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void printSummary(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s: min %.2f ms, median %.2f ms, max %.2f ms over %zu dials\n", what,
                values.front(), values[values.size() / 2], values.back(), values.size());
}

} // namespace

int main(int argc, char** argv) {
    const int dials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0 || !loopbackUp()) {
        std::fprintf(stderr, "needs root for a network namespace of its own: %s\n",
                     std::strerror(errno));
        return 2;
    }
    GatewayConfig config;
    config.port = 0;
    config.ownAddress = 0x0A4D0001;
    config.poolFirst = 0x0A4D000A;
    config.poolSize = 4;
    config.primaryDns = 0x0A4D0035;
    config.requiredAuth = {false, false, true};
    config.ppp.ccp = ccpConfigFor(MppeOffer::Stateless);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    config.lookup = [](std::string_view name) -> std::optional<StoredCredential> {
        if (name != "bench")
            return std::nullopt;
        StoredCredential stored;
        stored.ntHash = ntPasswordHash("bench-password");
        return stored;
    };
    LineGateway gateway(config);
    if (const std::string error = gateway.start(); !error.empty()) {
        std::fprintf(stderr, "gateway: %s\n", error.c_str());
        return 1;
    }

    if (gateway.pptpPort() == 0) {
        std::fprintf(stderr, "gateway without PPTP: %s\n", gateway.pptpProblem().c_str());
        return 1;
    }

    for (const DialMode mode : {DialMode::L2tp, DialMode::Pptp}) {
        const bool pptp = mode == DialMode::Pptp;
        DialEngine engine;
        std::vector<double> toConnected;
        std::vector<double> toIdle;
        for (int i = 0; i < dials; ++i) {
            std::atomic<bool> connected{false};
            std::atomic<int> failed{0};
            TimePoint connectedAt{};
            DialRequest request;
            request.server = "127.0.0.1";
            request.port = gateway.port();
            request.ppp.lcp.acceptedAuth = {true, true, true};
            request.ppp.ipcp.requestDns = true;
            request.ppp.credentials = Credentials("bench", "bench-password");
            request.mode = mode;
            request.pptpPort = gateway.pptpPort();
            // PPTP as mode one dials it: 128-bit MPPE required. L2TP as before, in the clear.
            request.ppp.ccp.policy = pptp ? EncryptionPolicy::Require : EncryptionPolicy::None;
            const TimePoint start = Clock::now();
            engine.dial(std::move(request), [&](DialProgress progress, int error) {
                if (progress == DialProgress::Connected) {
                    connectedAt = Clock::now();
                    connected = true;
                } else if (progress == DialProgress::Failed) {
                    failed = error;
                }
            });
            while (!connected && failed == 0 && Clock::now() - start < 10s)
                std::this_thread::sleep_for(50us);
            if (!connected) {
                std::fprintf(stderr, "dial %d did not connect (error %d)\n", i, failed.load());
                return 1;
            }
            toConnected.push_back(milliseconds(connectedAt - start));
            const TimePoint hangUp = Clock::now();
            engine.hangUp();
            engine.waitUntilIdle(10s);
            toIdle.push_back(milliseconds(Clock::now() - hangUp));
        }
        printSummary(pptp ? "PPTP: dial call to Connected (TCP, SCCRQ, OCRQ, LCP, MS-CHAPv2, "
                            "CCP MPPE-128, IPCP, TUN up), loopback"
                          : "L2TP: dial call to Connected (L2TP, LCP, MS-CHAPv2, IPCP, TUN up), "
                            "loopback",
                     toConnected);
        printSummary(pptp ? "PPTP: hang-up to idle (LCP Terminate, Call-Clear, Stop, TUN gone)"
                          : "L2TP: hang-up to idle (LCP Terminate, CDN, StopCCN acknowledged, TUN "
                            "gone)",
                     toIdle);
    }
    return 0;
}
