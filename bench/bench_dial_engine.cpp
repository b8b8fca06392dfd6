// The engine on real sockets and a real TUN: the time from the dial call to Connected against
// the line gateway on loopback (MS-CHAPv2), and to the end of a hang-up, for L2TP and for PPTP
// with 128-bit MPPE (TCP control connection, raw GRE); each with the TUN interface, the GRE
// socket and the routes made in this process and through the network broker (vantor-netd, a
// child process on a socket of its own), so what the broker adds to a dial shows. Needs root; it
// runs in a network namespace of its own, so the machine is never touched. Run by hand:
//   sudo build/bench/bench_dial_engine [dials]
#include "bench_broker.h"
#include "bench_support.h"
#include "netd/netd_client.h"
#include "tunnel/crypto/mschap_v2.h"
#include "tunnel/dial_engine.h"
#include "tunnel/gateway/line_gateway.h"
#include "tunnel/in_process_privileges.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantor;
using namespace vantor::tunnel;
using namespace std::chrono_literals;

namespace {

double milliseconds(Duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double printSummary(const std::string& what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s: min %.2f ms, median %.2f ms, max %.2f ms over %zu dials\n", what.c_str(),
                values.front(), values[values.size() / 2], values.back(), values.size());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int dials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (!vantor::bench::enterOwnNetworkNamespace()) {
        std::fprintf(stderr, "needs root for a network namespace of its own: %s\n",
                     std::strerror(errno));
        return 2;
    }
    GatewayConfig config = vantor::bench::benchGatewayConfig(0x0A4D0000);
    config.poolSize = 4;
    config.primaryDns = 0x0A4D0035;
    config.ppp.ccp = ccpConfigFor(MppeOffer::Stateless);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    LineGateway gateway(config);
    if (const std::string error = gateway.start(); !error.empty()) {
        std::fprintf(stderr, "gateway: %s\n", error.c_str());
        return 1;
    }

    if (gateway.pptpPort() == 0) {
        std::fprintf(stderr, "gateway without PPTP: %s\n", gateway.pptpProblem().c_str());
        return 1;
    }

    vantor::bench::BenchBroker broker;
    if (!broker.start(false)) {
        std::fprintf(stderr, "vantor-netd did not start\n");
        return 1;
    }
    netd::NetdClient client(broker.socket);
    double inProcessMedian = 0;
    for (const DialMode mode : {DialMode::L2tp, DialMode::Pptp})
        for (const bool throughBroker : {false, true}) {
            const bool pptp = mode == DialMode::Pptp;
            std::shared_ptr<NetworkPrivileges> privileges;
            if (throughBroker)
                privileges = std::make_shared<netd::BrokerPrivileges>(client);
            else
                privileges = std::make_shared<InProcessPrivileges>();
            DialEngine engine(privileges);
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
                request.defaultRoute = true; // the routes are part of what the broker does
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
            const std::string via = throughBroker ? " [through vantor-netd]" : " [in process]";
            const double median = printSummary(
                std::string(
                    pptp ? "PPTP: dial call to Connected (TCP, SCCRQ, OCRQ, LCP, MS-CHAPv2, "
                           "CCP MPPE-128, IPCP, TUN up, routes), loopback"
                         : "L2TP: dial call to Connected (L2TP, LCP, MS-CHAPv2, IPCP, TUN up, "
                           "routes), loopback") +
                    via,
                toConnected);
            printSummary(
                std::string(pptp ? "PPTP: hang-up to idle (LCP Terminate and Stop at once, "
                                   "Stop acknowledged, TUN gone)"
                                 : "L2TP: hang-up to idle (LCP Terminate and StopCCN at once, "
                                   "StopCCN acknowledged, TUN gone)") +
                    via,
                toIdle);
            if (!throughBroker)
                inProcessMedian = median;
            else
                std::printf("%s: the broker adds %.2f ms to the median dial (target: under 5 ms)\n",
                            pptp ? "PPTP" : "L2TP", median - inProcessMedian);
        }
    return 0;
}
