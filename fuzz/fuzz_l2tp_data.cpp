// L2TP data messages reaching a call that is up, in either role, and the PPP link the call
// hands its frames to. The tunnel is brought up with real messages first (fuzz_pairs.h); the
// input's datagrams then go to the caller's or the server's tunnel.
#include "fuzz/fuzz_pairs.h"

using namespace vantor;
using namespace vantor::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t choice = input.choice();
    const bool server = (choice & 1) != 0;
    const auto encryption = (choice & 2) != 0 ? EncryptionPolicy::Optional : EncryptionPolicy::None;
    fuzz::L2tpPair pair;
    L2tpTunnel& tunnel = server ? pair.server : pair.caller;
    PppLink link(fuzz::pppConfig(server, encryption), [](const Bytes&) {});
    link.lowerUp(pair.clock.now);
    tunnel.onFrame = [&link](TimePoint now, ByteView frame) { link.receiveFrame(now, frame); };
    while (const auto datagram = input.message()) {
        tunnel.receive(pair.clock.now, *datagram);
        pair.clock.step(input.choice());
        tunnel.tick(pair.clock.now);
        link.tick(pair.clock.now);
    }
    return 0;
}
