// GRE packets reaching a PPTP call that is up, in either role: the GRE codec, the channel's
// sequence and acknowledgement handling, and the PPP link the frames go to. The call is set up
// with real control messages first (fuzz_pairs.h), so the input only has to find the call id.
#include "fuzz/fuzz_pairs.h"
#include "tunnel/pptp/gre.h"

using namespace vantor;
using namespace vantor::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t choice = input.choice();
    const bool server = (choice & 1) != 0;
    const auto encryption = (choice & 2) != 0 ? EncryptionPolicy::Optional : EncryptionPolicy::None;
    fuzz::PptpPair pair;
    PptpCall& call = server ? pair.server : pair.caller;
    PppLink link(fuzz::pppConfig(server, encryption), [](const Bytes&) {});
    link.lowerUp(pair.clock.now);
    call.onFrame = [&link](TimePoint now, ByteView frame) { link.receiveFrame(now, frame); };
    while (const auto datagram = input.message()) {
        if (const auto packet = decodeGre(*datagram))
            call.receiveGre(pair.clock.now, *packet);
        pair.clock.step(input.choice());
        call.tick(pair.clock.now);
        link.tick(pair.clock.now);
    }
    return 0;
}
