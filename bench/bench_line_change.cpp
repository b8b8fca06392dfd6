// A change of line over a slow path: two line gateways, each in a network namespace of its own,
// reached from this process's namespace over an Ethernet path where vde_switch and wirefilter
// hold every frame 50 ms each way (100 ms round trips; see delayed_path.h). For L2TP and PPTP it
// measures
//   - a dial on its own, to the second line: from the dial call to Connected;
//   - a change from the first line to the second: from the hang-up of the first line to the
//     second line's Connected, the next dial started as soon as the engine takes it, as the
//     dial-up port does; once with the first line's server answering the farewells, once with
//     it silent (every packet into and out of its namespace dropped from the hang-up on);
// and the difference, which should stay within 50 ms: a change costs the new dial and nothing
// for the old line. Beside the change: how long after the hang-up the engine took the next dial
// (the old link's last packets sent and its routes gone; its interface is taken apart in the
// background), which was most of the difference while the engine's thread closed it. Measured
// through the dial engine, as the rotation disconnect and rotation connect drive it: the one-key
// change's own waits (2 s before the disconnect, 2 s before the rotation connect) are not in the
// figures.
//
// Needs root (namespaces, TUN, raw GRE), vde2, nftables and fping:
//   sudo build/bench/bench_line_change [runs]
#include "bench_support.h"
#include "delayed_path.h"
#include "tunnel/dial_engine.h"
#include "tunnel/gateway/line_gateway.h"
#include "tunnel/ppp/mppe_offer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace vantor;
using namespace vantor::tunnel;
using namespace std::chrono_literals;

namespace {

constexpr int OneWayMs = 50;
constexpr int OldLine = 0;
constexpr int NewLine = 1;

DialRequest requestTo(int line, DialMode mode) {
    DialRequest request;
    request.server = bench::DelayedPath::serverAddress(line);
    request.mode = mode;
    // As the connect sequence's entries dial: MS-CHAPv2, the line's DNS, all traffic through the
    // link; PPTP with 128-bit MPPE required.
    request.ppp.lcp.acceptedAuth = {false, false, true};
    request.ppp.ipcp.requestDns = true;
    request.ppp.credentials = Credentials("bench", "bench-password");
    request.ppp.ccp.policy =
        mode == DialMode::Pptp ? EncryptionPolicy::Require : EncryptionPolicy::None;
    request.defaultRoute = true;
    request.farewellLimit = 2s; // the dial-up port's
    return request;
}

// What one dial reported. Shared with its notification, which outlives the wait: the link's
// Disconnected comes after the next dial has started.
struct DialOutcome {
    std::atomic<bool> connected{false};
    std::atomic<int> failed{0};
    std::atomic<std::int64_t> atUs{0};
};

// Dials and waits for Connected: milliseconds from `start`, or a negative number when the dial
// failed. The engine may still be taking a hang-up in: the dial-up port waits the same way, and
// `freeAfter` gets how long from `start` that took.
double dialAndWait(DialEngine& engine, int line, DialMode mode, TimePoint start,
                   double* freeAfter = nullptr) {
    auto outcome = std::make_shared<DialOutcome>();
    if (!engine.waitUntilDialable(5s))
        return -1;
    if (freeAfter)
        *freeAfter = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    engine.dial(requestTo(line, mode), [outcome, start](DialProgress progress, int error) {
        if (progress == DialProgress::Connected) {
            outcome->atUs =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            outcome->connected = true;
        } else if (dialIsOver(progress) && !outcome->connected) {
            outcome->failed = error == 0 ? -1 : error;
        }
    });
    while (!outcome->connected && outcome->failed == 0 && Clock::now() - start < 30s)
        std::this_thread::sleep_for(200us);
    if (!outcome->connected) {
        std::fprintf(stderr, "dial to %s: error %d\n",
                     bench::DelayedPath::serverAddress(line).c_str(), outcome->failed.load());
        return -1;
    }
    return double(outcome->atUs.load()) / 1000.0;
}

void hangUpAndSettle(DialEngine& engine) {
    engine.hangUp();
    engine.waitUntilIdle(10s);
}

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread spreadOf(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

struct Figures {
    std::vector<double> dial;
    std::vector<double> answered;
    std::vector<double> silent;
    std::vector<double> freeAfterHangUp; // of both kinds of change
};

// One carrier's runs; false (said on stderr) when a dial did not connect or the path failed.
bool measure(bench::DelayedPath& path, DialMode mode, int runs, Figures& figures) {
    DialEngine engine;
    for (int run = 0; run < runs; ++run) {
        const double dial = dialAndWait(engine, NewLine, mode, Clock::now());
        if (dial < 0)
            return false;
        figures.dial.push_back(dial);
        hangUpAndSettle(engine);
        for (const bool oldGoesSilent : {false, true}) {
            if (dialAndWait(engine, OldLine, mode, Clock::now()) < 0)
                return false;
            if (oldGoesSilent)
                if (const std::string error = path.silence(OldLine, true); !error.empty()) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    return false;
                }
            const TimePoint start = Clock::now();
            engine.hangUp();
            double freeAfter = 0;
            const double change = dialAndWait(engine, NewLine, mode, start, &freeAfter);
            hangUpAndSettle(engine);
            if (oldGoesSilent)
                if (const std::string error = path.silence(OldLine, false); !error.empty()) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    return false;
                }
            if (change < 0)
                return false;
            (oldGoesSilent ? figures.silent : figures.answered).push_back(change);
            figures.freeAfterHangUp.push_back(freeAfter);
        }
    }
    return true;
}

void printRow(const char* carrier, const char* what, const std::vector<double>& values) {
    const Spread s = spreadOf(values);
    std::printf("%-5s %-30s %9.1f %9.1f %9.1f\n", carrier, what, s.min, s.median, s.max);
}

// The change's median over the dial's, and the same per run (each change against the dial of
// its own run).
void printDifference(const char* carrier, const char* what, const std::vector<double>& change,
                     const std::vector<double>& dial) {
    std::vector<double> perRun;
    for (std::size_t i = 0; i < change.size() && i < dial.size(); ++i)
        perRun.push_back(change[i] - dial[i]);
    const Spread run = spreadOf(perRun);
    const double difference = spreadOf(change).median - spreadOf(dial).median;
    std::printf("%-5s %-30s %9.1f %9.1f %9.1f %9.1f   %s\n", carrier, what, difference, run.min,
                run.median, run.max, difference <= 50 ? "within 50 ms" : "OVER 50 ms");
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!bench::enterOwnNetworkNamespace()) {
        std::fprintf(stderr, "needs root: network namespaces, TUN devices and raw GRE\n");
        return 2;
    }
    bench::DelayedPath path;
    if (const std::string error = path.build(2, OneWayMs); !error.empty()) {
        std::fprintf(stderr, "the delayed path: %s\n", error.c_str());
        return 1;
    }
    // Both lines give the same addresses: one of them is dialed at a time. Silent old calls hold
    // their addresses until the gateway gives them up.
    std::vector<std::unique_ptr<LineGateway>> gateways;
    for (const int line : {OldLine, NewLine}) {
        GatewayConfig config = bench::benchGatewayConfig(0x0A580000);
        config.address = bench::DelayedPath::serverAddress(line);
        config.port = 1701; // each line its own address, on the ports a dial uses
        config.pptp.port = 1723;
        config.poolSize = 64;
        config.primaryDns = 0x0A580035;
        config.ppp.ccp = ccpConfigFor(MppeOffer::Stateless);
        config.pptp.enabled = true;
        std::string error;
        const bool entered = path.inServer(line, [&] {
            gateways.push_back(std::make_unique<LineGateway>(config));
            error = gateways.back()->start();
            if (error.empty() && gateways.back()->pptpPort() == 0)
                error = "no PPTP: " + gateways.back()->pptpProblem();
        });
        if (!entered || !error.empty()) {
            std::fprintf(stderr, "gateway of line %d: %s\n", line + 1,
                         entered ? error.c_str() : "cannot enter its namespace");
            return 1;
        }
    }

    const Spread ping = spreadOf(path.pingRoundTrips(NewLine, 10));
    std::printf("Line change over a slow path: vde_switch (hub) and wirefilter -d %d between "
                "network namespaces, static ARP\n",
                OneWayMs);
    std::printf("path round trip (fping, 10 probes): min %.1f median %.1f max %.1f ms\n", ping.min,
                ping.median, ping.max);
    std::printf("measured through the dial engine: the one-key change's own waits (2 s before the "
                "disconnect, 2 s before the rotation connect) are not included\n");
    std::printf("runs: %d per carrier\n\n", runs);

    Figures l2tp;
    Figures pptp;
    if (!measure(path, DialMode::L2tp, runs, l2tp) || !measure(path, DialMode::Pptp, runs, pptp)) {
        std::fprintf(stderr, "a dial did not connect\n");
        return 1;
    }
    std::printf("%-5s %-30s %9s %9s %9s   (ms)\n", "", "to Connected", "min", "median", "max");
    for (const auto& [carrier, figures] : {std::pair{"L2TP", &l2tp}, std::pair{"PPTP", &pptp}}) {
        printRow(carrier, "dial on its own", figures->dial);
        printRow(carrier, "change, old server answering", figures->answered);
        printRow(carrier, "change, old server silent", figures->silent);
        printRow(carrier, "  of which: hang-up to next dial", figures->freeAfterHangUp);
    }
    std::printf("\n%-5s %-30s %9s %9s %9s %9s   (ms)\n", "", "change over the dial", "medians",
                "run min", "run med", "run max");
    for (const auto& [carrier, figures] : {std::pair{"L2TP", &l2tp}, std::pair{"PPTP", &pptp}}) {
        printDifference(carrier, "old server answering", figures->answered, figures->dial);
        printDifference(carrier, "old server silent", figures->silent, figures->dial);
    }
    std::printf("target: a change at most the dial + 50 ms, also with the old server silent\n");
    return 0;
}
