// The dial-up engine's own cost, without sockets or TUN: how long a dial takes when the
// network is instant (LCP, MS-CHAPv2, IPCP and the L2TP set-up, all in memory), and what
// carrying one IPv4 packet through PPP and L2TP framing and back costs, and what MPPE-128 adds
// per packet in each mode (encrypt and decrypt, one direction). Run by hand:
//   build/bench/bench_tunnel [packets]
#include "tunnel/crypto/mppe.h"
#include "tunnel/l2tp/l2tp_tunnel.h"
#include "tunnel/ppp/dial_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

using namespace vantor::tunnel;
using BenchClock = std::chrono::steady_clock;

namespace {

// Joins a calling and an answering L2TP tunnel, each with its PPP session, through two in-memory
// queues. A tunnel's send callback only appends to the other side's queue; nothing is processed
// until pump() or the caller of this struct takes it out. The queues are declared before the
// tunnels so that they exist before, and outlive, the callbacks that write to them.
struct Pair {
    std::deque<Bytes> toServer;
    std::deque<Bytes> toCaller;
    L2tpTunnel callerTunnel;
    L2tpTunnel serverTunnel;
    DialSession caller;
    DialSession server;
    // Taken once and never advanced, so every receive and poll in a run sees the same instant and
    // no waiting enters the measured time.
    TimePoint now = Clock::now();

    // Offers all three authentication methods; the server's single required one decides which is
    // used.
    static PppLinkConfig callerConfig() {
        PppLinkConfig c;
        c.lcp.acceptedAuth = {true, true, true};
        c.ipcp.requestDns = true;
        c.credentials = Credentials("alice", "correct horse");
        return c;
    }
    static PppLinkConfig serverConfig() {
        PppLinkConfig c;
        c.lcp.requiredAuth = {false, false, true};
        c.ipcp.ownAddress = 0x0a000001;
        c.ipcp.assignAddress = 0x0a000002;
        c.ipcp.primaryDns = 0x0a000035;
        // Ignores the name it is given, so only the password has to match callerConfig(). The hash
        // is computed on each lookup, which puts its cost inside the timed dial.
        c.lookup = [](std::string_view) {
            StoredCredential stored;
            stored.ntHash = ntPasswordHash("correct horse");
            return std::optional(stored);
        };
        return c;
    }
    static L2tpTunnelConfig tunnel(bool server) {
        L2tpTunnelConfig c;
        c.server = server;
        return c;
    }

    // The callbacks capture `this`, so a Pair must stay where it was built: a copied or moved one
    // would still queue into the old object.
    Pair()
        : callerTunnel(tunnel(false), [this](const Bytes& d) { toServer.push_back(d); }),
          serverTunnel(tunnel(true), [this](const Bytes& d) { toCaller.push_back(d); }),
          caller(callerTunnel, callerConfig()), server(serverTunnel, serverConfig()) {}

    // Runs both sides until neither has anything left to say. Handling a datagram may queue
    // replies for the other side, hence the outer loop; each session is polled after every
    // datagram so that it can act on what just arrived.
    void pump() {
        while (!toServer.empty() || !toCaller.empty()) {
            while (!toServer.empty()) {
                serverTunnel.receive(now, toServer.front());
                toServer.pop_front();
                server.poll(now);
            }
            while (!toCaller.empty()) {
                callerTunnel.receive(now, toCaller.front());
                toCaller.pop_front();
                caller.poll(now);
            }
        }
    }
};

// Takes a copy, so the caller's order survives the sort. The list must not be empty; with an even
// count the upper middle value is returned, index 100 for 200 dials.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Encrypts and decrypts `packets` 1400-byte packets with 128-bit MPPE; false when one did not
// come back whole.
bool benchMppe(bool stateless, long packets) {
    MppeStartKey startKey{};
    startKey.fill(0x5a);
    const MppeOptions options{MppeStrength::Bits128, stateless};
    // Both ends need the same start key and options, and the decoder gets the packets in the order
    // they were encrypted.
    MppeEncoder encoder(startKey, options);
    MppeDecoder decoder(startKey, options);
    const Bytes packet(1400, 0x45);
    std::uint64_t delivered = 0;
    const auto start = BenchClock::now();
    for (long i = 0; i < packets; ++i) {
        const MppeDecrypted clear = decoder.decrypt(encoder.encrypt(0x0021, packet));
        if (clear.status == MppeDecrypted::Ok)
            delivered += clear.payload.size();
    }
    const double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
    std::printf("MPPE-128 %s, 1400-byte packets encrypted and decrypted: %.0f ns per packet, "
                "%.0f MB/s, %.2f CPU seconds per GB (one core)\n",
                stateless ? "stateless" : "stateful ", seconds * 1e9 / double(packets),
                double(delivered) / seconds / 1e6, seconds / (double(delivered) / 1e9));
    return delivered == std::uint64_t(packets) * packet.size();
}

} // namespace

int main(int argc, char** argv) {
    const long packets = argc > 1 ? std::atol(argv[1]) : 2000000;

    std::vector<double> dialMicros;
    for (int i = 0; i < 200; ++i) {
        const auto start = BenchClock::now();
        Pair pair;
        pair.caller.start(pair.now);
        pair.pump();
        // Read before the result is checked, so the check stays out of the timing.
        const auto end = BenchClock::now();
        if (pair.caller.progress() != DialProgress::Connected) {
            std::fprintf(stderr, "dial did not connect\n");
            return 1;
        }
        dialMicros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::printf("in-memory dial to connected (MS-CHAPv2): median %.0f us over %zu dials\n",
                median(dialMicros), dialMicros.size());

    // A fresh pair, connected before the clock starts, so the packet loop measures framing alone.
    Pair pair;
    pair.caller.start(pair.now);
    pair.pump();
    const Bytes packet(1400, 0x45);
    std::uint64_t delivered = 0;
    pair.server.onIpPacket = [&](ByteView p) { delivered += p.size(); };
    const auto start = BenchClock::now();
    for (long i = 0; i < packets; ++i) {
        pair.caller.sendIp(packet);
        // The finished dial left the queue empty, so the front is the datagram sendIp() just
        // queued. Removing it each round keeps the queue from growing.
        pair.serverTunnel.receive(pair.now, pair.toServer.front());
        pair.toServer.pop_front();
    }
    const double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
    std::printf("IPv4 through PPP and L2TP framing and back, 1400-byte packets: %.0f ns per "
                "packet, %.2f Gbit/s, %.2f CPU seconds per GB (one core)\n",
                seconds * 1e9 / double(packets), double(delivered) * 8 / seconds / 1e9,
                seconds / (double(delivered) / 1e9));
    const bool framed = delivered == std::uint64_t(packets) * packet.size();
    // A quarter of the packet count, 500000 by default, and at least one when fewer than four were
    // asked for.
    const long mppePackets = std::max(1L, packets / 4);
    // Both modes run before the results are combined, so a failure in one does not skip the
    // other's figures.
    const bool stateless = benchMppe(true, mppePackets);
    const bool stateful = benchMppe(false, mppePackets);
    return framed && stateless && stateful ? 0 : 1;
}
