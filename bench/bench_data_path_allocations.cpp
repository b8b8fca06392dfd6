// How many heap allocations the packet path makes per packet once a link is up: a dialer and a
// line gateway in this process, each with its TUN interface, carrying UDP both ways, for L2TP in
// the clear and PPTP with 128-bit MPPE in both modes. The global operator new counts every
// allocation of the process while the packets flow (the target is 0 per packet; a keepalive or
// an acknowledgement timer now and then may add a few in all).
//
// The two TUN interfaces must not share a network namespace, or the kernel would deliver the
// test's packets locally without the tunnel: the gateway, its sockets and the dialer's sockets
// live in one namespace of the bench's own, the dialer's TUN interface (made and configured by
// privileges that step into it) in a second one, where the dialer's end of the test traffic
// lives too. Needs root. Run by hand:
//   sudo build/bench/bench_data_path_allocations [packets]
#include "bench_support.h"
#include "tunnel/dial_engine.h"
#include "tunnel/gateway/line_gateway.h"
#include "tunnel/in_process_privileges.h"
#include "tunnel/ppp/mppe_offer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sched.h>
#include <thread>

namespace {

std::atomic<std::uint64_t> allocations{0};

void* counted(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* countedAligned(std::size_t size, std::align_val_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align))
        return memory;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return counted(size);
}
void* operator new[](std::size_t size) {
    return counted(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return countedAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return countedAligned(size, alignment);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}

using namespace vantor::tunnel;

namespace {

constexpr Ipv4 Subnet = 0x0A4E0000; // 10.78.0.0: the gateway is .1, the dialer gets .10
constexpr std::uint16_t TestPort = 9000;
constexpr std::size_t PayloadSize = 1200;
constexpr int Burst = 32;

// The namespace the current thread is in, as a descriptor setns() takes.
int currentNamespace() {
    return ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

// Runs `work` with the calling thread in namespace `into`, then back in `home`.
template <class Work> auto inNamespace(int into, int home, Work work) {
    ::setns(into, CLONE_NEWNET);
    auto result = work();
    ::setns(home, CLONE_NEWNET);
    return result;
}

// This process's own privileges, except that the dialer's TUN interface and its routes are made
// in the dialer's namespace; the GRE socket stays beside the gateway.
class SplitPrivileges : public InProcessPrivileges {
public:
    SplitPrivileges(int dialerNamespace, int gatewayNamespace)
        : dialer_(dialerNamespace), gateway_(gatewayNamespace) {}
    std::string openTun(const std::string& pattern, OpenedTun& tun) override {
        return inNamespace(dialer_, gateway_,
                           [&] { return InProcessPrivileges::openTun(pattern, tun); });
    }
    std::string configureTun(int index, Ipv4 local, Ipv4 peer, std::uint16_t mtu) override {
        return inNamespace(dialer_, gateway_, [&] {
            return InProcessPrivileges::configureTun(index, local, peer, mtu);
        });
    }
    std::string addTunnelRoutes(int, Ipv4) override { return {}; }
    void removeTunnelRoutes(int) override {}

private:
    int dialer_;
    int gateway_;
};

int udpSocket(Ipv4 address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    const int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `packets` datagrams from `from` to `to` in bursts, each burst waited for at `at` (lost
// ones are not waited for long); how many arrived.
std::uint64_t push(int from, int at, Ipv4 to, std::uint16_t port, int packets) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(to);
    target.sin_port = htons(port);
    static std::uint8_t payload[PayloadSize] = {};
    static std::uint8_t received[65536];
    std::uint64_t arrived = 0;
    for (int sent = 0; sent < packets; sent += Burst) {
        for (int i = 0; i < Burst; ++i)
            ::sendto(from, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&target),
                     sizeof target);
        for (int got = 0; got < Burst;) {
            pollfd p{at, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                break;
            while (::recv(at, received, sizeof received, MSG_DONTWAIT) > 0) {
                ++got;
                ++arrived;
            }
        }
    }
    return arrived;
}

struct Kind {
    const char* name;
    DialMode mode;
    MppeOffer offer;
};

} // namespace

int main(int argc, char** argv) {
    const int packets = argc > 1 ? std::max(Burst, std::atoi(argv[1])) : 20000;
    if (!vantor::bench::enterOwnNetworkNamespace()) {
        std::fprintf(stderr, "needs root for network namespaces of its own: %s\n",
                     std::strerror(errno));
        return 2;
    }
    const int gatewaySide = currentNamespace();
    if (!vantor::bench::enterOwnNetworkNamespace()) {
        std::fprintf(stderr, "cannot make the dialer's namespace: %s\n", std::strerror(errno));
        return 2;
    }
    const int dialerSide = currentNamespace();
    ::setns(gatewaySide, CLONE_NEWNET);

    GatewayConfig config = vantor::bench::benchGatewayConfig(Subnet);
    config.poolSize = 4;
    config.tunInterface = "valloc%d";
    config.pptp.enabled = true;
    config.pptp.port = 0;
    LineGateway gateway(config);
    if (const std::string error = gateway.start(); !error.empty()) {
        std::fprintf(stderr, "gateway: %s\n", error.c_str());
        return 1;
    }
    const Ipv4 gatewayAddress = Subnet + 1;
    const Ipv4 callerAddress = Subnet + 10;
    const int atGateway = udpSocket(gatewayAddress, TestPort);
    if (atGateway < 0) {
        std::fprintf(stderr, "cannot bind the gateway's test socket\n");
        return 1;
    }

    std::printf("heap allocations per packet once the link is up (UDP, %zu bytes, %d packets "
                "each way)\n",
                PayloadSize, packets);
    int status = 0;
    for (const Kind& kind : {Kind{"L2TP clear", DialMode::L2tp, MppeOffer::None},
                             Kind{"PPTP MPPE-128 stateless", DialMode::Pptp, MppeOffer::Stateless},
                             Kind{"PPTP MPPE-128 stateful", DialMode::Pptp, MppeOffer::Stateful}}) {
        gateway.setEncryptionOffer(kind.offer);
        DialEngine engine(std::make_shared<SplitPrivileges>(dialerSide, gatewaySide));
        DialRequest request;
        request.server = "127.0.0.1";
        request.port = gateway.port();
        request.pptpPort = gateway.pptpPort();
        request.mode = kind.mode;
        request.interfaceName = "vdial%d";
        request.ppp.lcp.acceptedAuth = {false, false, true};
        request.ppp.credentials = Credentials("bench", "bench-password");
        request.ppp.ccp.policy =
            kind.offer == MppeOffer::None ? EncryptionPolicy::None : EncryptionPolicy::Require;
        std::atomic<bool> connected{false};
        std::atomic<int> failed{0};
        engine.dial(std::move(request), [&](DialProgress progress, int error) {
            if (progress == DialProgress::Connected)
                connected = true;
            else if (progress == DialProgress::Failed)
                failed = error == 0 ? -1 : error;
        });
        for (int i = 0; i < 2000 && !connected && failed == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!connected) {
            std::printf("%-26s did not connect (error %d)\n", kind.name, failed.load());
            status = 1;
            continue;
        }
        const int atCaller = inNamespace(dialerSide, gatewaySide,
                                         [&] { return udpSocket(callerAddress, TestPort); });
        // Warm-up: every buffer, batch and table on the path takes its memory now.
        push(atCaller, atGateway, gatewayAddress, TestPort, 2000);
        push(atGateway, atCaller, callerAddress, TestPort, 2000);

        const std::uint64_t before = allocations.load();
        const std::uint64_t up = push(atCaller, atGateway, gatewayAddress, TestPort, packets);
        const std::uint64_t middle = allocations.load();
        const std::uint64_t down = push(atGateway, atCaller, callerAddress, TestPort, packets);
        const std::uint64_t after = allocations.load();
        const auto perPacket = [](std::uint64_t count, std::uint64_t moved) {
            return moved == 0 ? -1.0 : double(count) / double(moved);
        };
        std::printf("%-26s dialer -> gateway: %.4f per packet (%llu allocations, %llu packets); "
                    "gateway -> dialer: %.4f per packet (%llu allocations, %llu packets)\n",
                    kind.name, perPacket(middle - before, up),
                    static_cast<unsigned long long>(middle - before),
                    static_cast<unsigned long long>(up), perPacket(after - middle, down),
                    static_cast<unsigned long long>(after - middle),
                    static_cast<unsigned long long>(down));
        std::fflush(stdout);
        ::close(atCaller);
        engine.hangUp();
        engine.waitUntilIdle(std::chrono::seconds(10));
    }
    ::close(atGateway);
    return status;
}
