// L2TP control messages as a tunnel in either role receives them: the header and AVP codecs
// (hidden AVPs included, which are refused), then the tunnel's state machine with its control
// channel, on a clock the input steps so retransmissions and timeouts run too.
#include "fuzz/fuzz_support.h"
#include "tunnel/l2tp/l2tp_header.h"
#include "tunnel/l2tp/l2tp_messages.h"
#include "tunnel/l2tp/l2tp_tunnel.h"

using namespace vantor;
using namespace vantor::tunnel;

namespace {

void decodeOnly(ByteView datagram) {
    const auto packet = decodeL2tp(datagram);
    if (!packet || !packet->header.control)
        return;
    const auto message = decodeAvpMessage(packet->payload);
    if (!message)
        return;
    static_cast<void>(parseTunnelSetup(*message));
    static_cast<void>(resultCodeOf(*message));
    static_cast<void>(message->unknownMandatoryAvp());
    static_cast<void>(message->text(l2tp::avp::HostName));
    static_cast<void>(encodeAvpMessage(*message));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const bool server = (input.choice() & 1) != 0;
    L2tpTunnelConfig config;
    config.server = server;
    config.random = fuzz::fixedRandom();
    L2tpTunnel tunnel(config, [](const Bytes&) {});
    fuzz::SteppedClock clock;
    if (!server)
        tunnel.start(clock.now);
    while (const auto datagram = input.message()) {
        decodeOnly(*datagram);
        tunnel.receive(clock.now, *datagram);
        clock.step(input.choice());
        tunnel.tick(clock.now);
    }
    tunnel.close(clock.now);
    clock.step(255);
    tunnel.tick(clock.now);
    return 0;
}
