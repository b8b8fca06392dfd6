// PAP, CHAP-MD5 and MS-CHAPv2 packets as each exchange receives them, in both roles, and the
// MS-CHAPv2 Success and Failure texts the one authenticated parses.
#include "fuzz/fuzz_support.h"
#include "tunnel/crypto/mschap_v2.h"
#include "tunnel/ppp/auth_exchange.h"

using namespace vantor;
using namespace vantor::tunnel;

// Bit 0 of the first byte picks the role and the bits above it the protocol; what follows is a run
// of packets, each with a clock step behind it. Empty input reads as choice 0, so a PAP
// authenticatee is started and gets no packet.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t choice = input.choice();
    static constexpr AuthProtocol protocols[] = {AuthProtocol::Pap, AuthProtocol::ChapMd5,
                                                 AuthProtocol::MsChapV2};
    // The modulo keeps any byte inside the table: choice 5 gives 5 >> 1 = 2, MS-CHAPv2 as
    // authenticator, and choice 6 gives 3 % 3 = 0, PAP as authenticatee.
    const AuthProtocol protocol = protocols[(choice >> 1) % 3];
    const auto sink = [](std::uint16_t, const Bytes&) {};
    std::unique_ptr<AuthExchange> exchange;
    if ((choice & 1) != 0) {
        const auto lookup = [](std::string_view name) -> std::optional<StoredCredential> {
            if (name != "alice")
                return std::nullopt;
            StoredCredential stored;
            stored.clearPassword = "right";
            return stored;
        };
        exchange = makeAuthenticator(protocol, "gateway", lookup, sink, fuzz::fixedRandom());
    } else {
        exchange =
            makeAuthenticatee(protocol, Credentials("alice", "right"), sink, fuzz::fixedRandom());
    }
    fuzz::SteppedClock clock;
    exchange->start(clock.now);
    while (const auto packet = input.message()) {
        const std::string_view text(reinterpret_cast<const char*>(packet->data()), packet->size());
        static_cast<void>(parseMsChapSuccess(text));
        static_cast<void>(parseMsChapFailure(text));
        exchange->receive(clock.now, *packet);
        // A step is 0 to 63.75 seconds (255 * 250 ms); once the input has run out it is 0.
        clock.step(input.choice());
        exchange->tick(clock.now);
    }
    return 0;
}
