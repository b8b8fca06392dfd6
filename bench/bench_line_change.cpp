// A change of line over a slow path: two line gateways, each behind a relay that holds every
// datagram 50 ms each way (100 ms round trips), and the engine changing from the first to the
// second. Measured: a dial on its own, and the change from the hang-up of the old line to the new
// line's Connected, with the old server answering and with it gone silent. A change costs the
// new dial and nothing for the old line when the second figure is close to the first. L2TP
// only (the relay carries UDP). Needs root for the TUN; runs in a network namespace of its own:
//   sudo build/bench/bench_line_change [changes]
#include "bench_support.h"
#include "tunnel/dial_engine.h"
#include "tunnel/gateway/line_gateway.h"
#include "tunnel/io/udp_socket.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

using namespace vantor;
using namespace vantor::tunnel;
using namespace std::chrono_literals;

namespace {

// A UDP relay between one dialer and a server that delays each datagram by `oneWay`, in order,
// or drops everything while silent.
class DelayRelay {
public:
    DelayRelay(const UdpAddress& server, Duration oneWay) : oneWay_(oneWay) {
        front_ = *UdpSocket::bindTo(*resolveUdp("127.0.0.1", 0));
        back_ = *UdpSocket::connectTo(server);
        thread_ = std::thread([this] { run(); });
    }
    ~DelayRelay() {
        quit_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return front_.localPort(); }
    std::atomic<bool> silent{false};

private:
    struct Held {
        Bytes datagram;
        TimePoint due;
        bool toServer;
    };
    void run() {
        pollfd fds[2] = {{front_.fd(), POLLIN, 0}, {back_.fd(), POLLIN, 0}};
        while (!quit_) {
            const TimePoint now = Clock::now();
            while (!held_.empty() && held_.front().due <= now) {
                const Held& next = held_.front();
                if (next.toServer)
                    back_.send(next.datagram);
                else if (dialer_)
                    front_.sendTo(*dialer_, next.datagram);
                held_.pop_front();
            }
            int wait = 10;
            if (!held_.empty())
                wait = std::max<int>(0, int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                held_.front().due - now)
                                                .count()));
            if (::poll(fds, 2, wait) <= 0)
                continue;
            for (int side = 0; side < 2; ++side) {
                if (!(fds[side].revents & POLLIN))
                    continue;
                UdpAddress from{};
                auto datagram = side == 0 ? front_.receive(&from) : back_.receive();
                if (!datagram)
                    continue;
                if (side == 0)
                    dialer_ = from;
                if (!silent)
                    held_.push_back({std::move(*datagram), Clock::now() + oneWay_, side == 0});
            }
        }
    }
    Duration oneWay_;
    UdpSocket front_;
    UdpSocket back_;
    std::optional<UdpAddress> dialer_;
    std::deque<Held> held_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

DialRequest requestTo(std::uint16_t port) {
    DialRequest request;
    request.server = "127.0.0.1";
    request.port = port;
    request.ppp.lcp.acceptedAuth = {false, false, true};
    request.ppp.credentials = Credentials("bench", "bench-password");
    request.farewellLimit = 2s; // the dial-up port's
    return request;
}

// Dials and waits for Connected: the time it took, or a negative number when it failed.
double dialAndWait(DialEngine& engine, std::uint16_t port, TimePoint start) {
    std::atomic<bool> connected{false};
    std::atomic<int> failed{0};
    std::atomic<std::int64_t> atUs{0};
    // The engine may still be taking the hang-up in: the dial-up port waits the same way.
    if (!engine.waitUntilFree(5s))
        return -1;
    engine.dial(requestTo(port), [&](DialProgress progress, int error) {
        if (progress == DialProgress::Connected) {
            atUs =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            connected = true;
        } else if (progress == DialProgress::Failed) {
            failed = error == 0 ? -1 : error;
        }
    });
    while (!connected && failed == 0 && Clock::now() - start < 20s)
        std::this_thread::sleep_for(100us);
    if (!connected)
        std::fprintf(stderr, "dial to port %u: error %d\n", unsigned(port), failed.load());
    return connected ? double(atUs.load()) / 1000.0 : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!bench::enterOwnNetworkNamespace()) {
        std::fprintf(stderr, "needs root: a network namespace and TUN devices\n");
        return 1;
    }
    const auto configFor = [](Ipv4 subnet) {
        GatewayConfig config = bench::benchGatewayConfig(subnet);
        config.poolSize = 64; // silent old calls hold their addresses until the gateway gives up
        return config;
    };
    LineGateway first(configFor(0x0A580000));
    LineGateway second(configFor(0x0A580000)); // the same addresses: one line at a time
    for (LineGateway* gateway : {&first, &second})
        if (const std::string error = gateway->start(); !error.empty()) {
            std::fprintf(stderr, "gateway: %s\n", error.c_str());
            return 1;
        }
    DelayRelay toFirst(*resolveUdp("127.0.0.1", first.port()), 50ms);
    DelayRelay toSecond(*resolveUdp("127.0.0.1", second.port()), 50ms);

    DialEngine engine;
    std::vector<double> dials;
    std::vector<double> answered;
    std::vector<double> silent;
    for (int i = 0; i < changes; ++i) {
        // A dial on its own, to the second line.
        const double dial = dialAndWait(engine, toSecond.port(), Clock::now());
        engine.hangUp();
        engine.waitUntilIdle(10s);
        for (const bool goesSilent : {false, true}) {
            toFirst.silent = false;
            if (dialAndWait(engine, toFirst.port(), Clock::now()) < 0) {
                std::fprintf(stderr, "the first line did not connect\n");
                return 1;
            }
            toFirst.silent = goesSilent;
            const TimePoint start = Clock::now();
            engine.hangUp();
            const double change = dialAndWait(engine, toSecond.port(), start);
            if (dial < 0 || change < 0) {
                std::fprintf(stderr, "a dial did not connect\n");
                return 1;
            }
            (goesSilent ? silent : answered).push_back(change);
            engine.hangUp();
            engine.waitUntilIdle(10s);
        }
        dials.push_back(dial);
    }
    const double dial = median(dials);
    std::printf("L2TP over 100 ms round trips, median of %d:\n", changes);
    std::printf("  dial to Connected: %.1f ms\n", dial);
    std::printf("  change, old server answering: %.1f ms (%.1f ms over the dial)\n",
                median(answered), median(answered) - dial);
    std::printf("  change, old server silent: %.1f ms (%.1f ms over the dial)\n", median(silent),
                median(silent) - dial);
    std::printf("target: a change at most the dial + 50 ms, also with the old server silent\n");
    return 0;
}
