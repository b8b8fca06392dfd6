// The PPTP control connection's byte stream as a call in either role reads it from TCP: the
// message codec, then the control connection's state machine (start, call set-up, echo,
// clearing) on a clock the input steps. Each message of the input is one read, so messages
// split across reads and several in one read both occur.
#include "fuzz/fuzz_support.h"
#include "tunnel/pptp/pptp_call.h"
#include "tunnel/pptp/pptp_messages.h"

using namespace vantor;
using namespace vantor::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const bool server = (input.choice() & 1) != 0;
    PptpCallConfig config;
    config.control.server = server;
    config.control.random = fuzz::fixedRandom();
    PptpCall call(
        config, [](const Bytes&) {}, [](const Bytes&) {});
    fuzz::SteppedClock clock;
    call.start(clock.now);
    call.tcpConnected(clock.now);
    while (const auto bytes = input.message()) {
        if (const auto message = decodePptp(*bytes))
            static_cast<void>(encodePptp(*message));
        call.receiveControl(clock.now, *bytes);
        clock.step(input.choice());
        call.tick(clock.now);
    }
    call.tcpClosed(clock.now);
    call.tick(clock.now);
    return 0;
}
