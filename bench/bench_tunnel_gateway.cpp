// A line gateway in TUN mode for the throughput bench: L2TP and PPTP on the given address, one
// user authenticated with MS-CHAPv2, callers' packets handed to a TUN interface in this
// process's network namespace (root). OFFER is what CCP offers callers: none (the default),
// stateless or stateful MPPE; MRU, when given, is the MRU the gateway asks of its callers
// (bench/run_tunnel_mtu_bench.sh asks 1500). It prints "ready port=N pptp=M" (M is 0 when PPTP
// could not start), runs until SIGINT or SIGTERM, then prints what it carried. Run by
// bench/run_tunnel_throughput_bench.sh:
//   bench_tunnel_gateway ADDRESS OWN_ADDRESS POOL_FIRST USER PASSWORD_FILE [OFFER [MRU]]
#include "tunnel/crypto/mschap_v2.h"
#include "tunnel/gateway/line_gateway.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

using namespace vantor::tunnel;

namespace {

std::optional<Ipv4> dotted(const char* text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text, &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

std::optional<MppeOffer> offerNamed(std::string_view name) {
    if (name == "none")
        return MppeOffer::None;
    if (name == "stateless")
        return MppeOffer::Stateless;
    if (name == "stateful")
        return MppeOffer::Stateful;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc > 8) {
        std::fprintf(stderr,
                     "usage: %s ADDRESS OWN_ADDRESS POOL_FIRST USER PASSWORD_FILE "
                     "[none|stateless|stateful [MRU]]\n",
                     argv[0]);
        return 2;
    }
    const auto offer = offerNamed(argc >= 7 ? argv[6] : "none");
    const int mru = argc == 8 ? std::atoi(argv[7]) : 0;
    if (argc == 8 && (mru < 576 || mru > 65535)) {
        std::fprintf(stderr, "bench_tunnel_gateway: the MRU is a number from 576 to 65535\n");
        return 2;
    }
    if (!offer) {
        std::fprintf(stderr, "bench_tunnel_gateway: the offer is none, stateless or stateful\n");
        return 2;
    }
    const auto own = dotted(argv[2]);
    const auto pool = dotted(argv[3]);
    std::string password;
    std::ifstream passwordFile(argv[5]);
    std::getline(passwordFile, password);
    if (!own || !pool || password.empty()) {
        std::fprintf(stderr, "bench_tunnel_gateway: bad addresses or an empty password file\n");
        return 2;
    }
    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    GatewayConfig config;
    config.address = argv[1];
    config.ownAddress = *own;
    config.poolFirst = *pool;
    config.poolSize = 4;
    config.requiredAuth = {false, false, true};
    config.tunInterface = "vbench%d";
    config.ppp.ccp = ccpConfigFor(*offer);
    if (mru != 0)
        config.ppp.lcp.mru = static_cast<std::uint16_t>(mru);
    config.pptp.enabled = true;
    config.pptp.port = 0;
    config.log = [](const std::string& line) {
        std::fprintf(stderr, "bench_tunnel_gateway: %s\n", line.c_str());
    };
    const std::string user = argv[4];
    const NtHash hash = ntPasswordHash(password);
    config.lookup = [user, hash](std::string_view name) -> std::optional<StoredCredential> {
        if (name != user)
            return std::nullopt;
        StoredCredential stored;
        stored.ntHash = hash;
        return stored;
    };
    LineGateway gateway(config);
    if (const std::string error = gateway.start(); !error.empty()) {
        std::fprintf(stderr, "bench_tunnel_gateway: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready port=%u pptp=%u\n", gateway.port(), gateway.pptpPort());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    const GatewayStatus status = gateway.status();
    std::printf("gateway links=%d to-tun=%llu from-tun=%llu dropped=%llu\n", status.linksOpened,
                static_cast<unsigned long long>(status.packetsToTun),
                static_cast<unsigned long long>(status.packetsFromTun),
                static_cast<unsigned long long>(status.packetsDropped));
    return 0;
}
