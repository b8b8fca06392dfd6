// The firewall table that keeps traffic inside the tunnel: how long the ruleset takes to write,
// how long one change of state takes to replace the table (in this process, and through the
// network broker as a user's client asks for it), and what the guard adds to a dial: the two
// guard changes of a connect and the table's update for the new TUN interface. Needs root; it
// runs in a network namespace of its own, so the machine's firewall is never touched. Run by
// hand:
//   sudo build/bench/bench_firewall_table [changes]
#include "bench_broker.h"
#include "bench_support.h"
#include "netd/firewall_table.h"
#include "netd/netd_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Summary {
    double median = 0;
    double p90 = 0;
};

Summary summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 9 / 10]};
}

tunnel::GuardState guardFor(tunnel::Ipv4 server) {
    tunnel::GuardState guard;
    guard.killSwitch = true;
    guard.server = server;
    guard.allowedHosts = {0xC6336401, 0xC6336402, 0xC6336403}; // the service's hosts
    return guard;
}

} // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::max(5, std::atoi(argv[1])) : 50;
    if (!vantor::bench::enterOwnNetworkNamespace()) {
        std::fprintf(stderr, "needs root for a network namespace of its own: %s\n",
                     std::strerror(errno));
        return 2;
    }

    // The ruleset alone: a connected state with the kill switch on.
    netd::FirewallState state;
    state.merge(guardFor(0xCB00710A));
    state.tunnels = {"vantor0"};
    netd::addLocalSubnets(state, state.tunnels);
    std::vector<double> writing;
    for (int i = 0; i < changes * 20; ++i) {
        const auto start = Clock::now();
        const std::string text = netd::firewallRuleset(state);
        writing.push_back(msSince(start) * 1000.0);
        if (text.empty())
            return 1;
    }
    std::printf("ruleset text: median %.1f us over %d\n", summarise(writing).median, changes * 20);

    // One change of state in this process: the table replaced in one transaction, alternating
    // between the states of a line change.
    netd::FirewallTable table;
    std::vector<double> local;
    for (int i = 0; i < changes; ++i) {
        netd::FirewallState next;
        next.merge(guardFor(0xCB007100 + static_cast<tunnel::Ipv4>(i % 2 ? 10 : 11)));
        if (i % 3 == 0)
            next.tunnels = {"vantor0"};
        netd::addLocalSubnets(next, next.tunnels);
        const auto start = Clock::now();
        if (const std::string error = table.apply(next); !error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        local.push_back(msSince(start));
    }
    table.remove();
    const Summary inProcess = summarise(local);
    std::printf("table change in this process: median %.2f ms, p90 %.2f ms over %d\n",
                inProcess.median, inProcess.p90, changes);

    vantor::bench::BenchBroker broker;
    if (!broker.start(true)) {
        std::fprintf(stderr, "vantor-netd did not start\n");
        return 1;
    }
    netd::NetdClient client(broker.socket);
    netd::BrokerPrivileges privileges(client);
    if (privileges.unavailable() != 0) {
        std::fprintf(stderr, "the broker does not answer\n");
        return 1;
    }
    std::vector<double> brokered;
    for (int i = 0; i < changes; ++i) {
        const auto start = Clock::now();
        if (const std::string error =
                privileges.setGuard(guardFor(0xCB007100 + static_cast<tunnel::Ipv4>(i % 2 + 10)));
            !error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        brokered.push_back(msSince(start));
    }
    privileges.clearGuard();
    const Summary throughBroker = summarise(brokered);
    std::printf("table change through the broker: median %.2f ms, p90 %.2f ms over %d\n",
                throughBroker.median, throughBroker.p90, changes);

    // What a connect asks of the broker beyond its TUN: the guard closed at the button, set again
    // with the line's carrier, and the table updated for the new interface.
    std::vector<double> plain;
    std::vector<double> guarded;
    std::vector<double> steps[2];
    for (int i = 0; i < changes; ++i) {
        for (const bool guard : {false, true}) {
            const auto start = Clock::now();
            if (guard) {
                privileges.setGuard(guardFor(0));
                steps[0].push_back(msSince(start));
                privileges.setGuard(guardFor(0xCB00710A));
                steps[1].push_back(msSince(start));
            }
            tunnel::OpenedTun tun;
            if (const std::string error = privileges.openTun("vantor%d", tun); !error.empty()) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            (guard ? guarded : plain).push_back(msSince(start));
            tun.fd.reset();
            if (guard) {
                privileges.clearGuard();
                // A connect follows an idle client, not a table taken away a moment before: the
                // kernel's clean-up of the old table is not a connect's to wait for.
                std::this_thread::sleep_for(100ms);
            }
        }
    }
    const double closed = summarise(steps[0]).median;
    const double carrier = summarise(steps[1]).median;
    std::printf("of which: closed at the connect %.2f ms, the line's carrier %.2f ms, the TUN "
                "with its table update %.2f ms\n",
                closed, carrier - closed, summarise(guarded).median - carrier);
    const double added = summarise(guarded).median - summarise(plain).median;
    std::printf("the guard adds %.2f ms to a dial (TUN alone %.2f ms, with the guard %.2f ms)\n",
                added, summarise(plain).median, summarise(guarded).median);
    return 0;
}
