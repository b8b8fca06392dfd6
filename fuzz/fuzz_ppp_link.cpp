// PPP frames as a link in either role receives them from its carrier: the frame, packet and
// option codecs, then LCP, the authentication LCP agreed on, IPCP and CCP with MPPE, on a
// clock the input steps so restarts, echoes and give-ups run too.
#include "fuzz/fuzz_pairs.h"
#include "tunnel/ppp/ppp_frame.h"
#include "tunnel/ppp/ppp_packet.h"

using namespace vantor;
using namespace vantor::tunnel;

namespace {

void decodeOnly(ByteView bytes) {
    const auto frame = decodePppFrame(bytes);
    if (!frame)
        return;
    const auto packet = decodeControlPacket(frame->payload);
    if (!packet)
        return;
    if (const auto options = decodeOptions(packet->data))
        static_cast<void>(encodeOptions(*options));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t choice = input.choice();
    const bool server = (choice & 1) != 0;
    static constexpr EncryptionPolicy policies[] = {
        EncryptionPolicy::None, EncryptionPolicy::Optional, EncryptionPolicy::Require,
        EncryptionPolicy::RequireAny};
    PppLink link(fuzz::pppConfig(server, policies[(choice >> 1) & 3]), [](const Bytes&) {});
    fuzz::SteppedClock clock;
    link.lowerUp(clock.now);
    while (const auto frame = input.message()) {
        decodeOnly(*frame);
        link.receiveFrame(clock.now, *frame);
        clock.step(input.choice());
        link.tick(clock.now);
    }
    link.close(clock.now);
    link.lowerDown(clock.now);
    return 0;
}
