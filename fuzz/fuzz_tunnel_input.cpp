// Feeds arbitrary bytes to everything in the dial-up engine that reads network input: the
// PPP, L2TP, PPTP, GRE, MPPE and MS-CHAPv2 decoders, and the state machines that consume their
// output.
#include "tunnel/l2tp/l2tp_control_channel.h"
#include "tunnel/l2tp/l2tp_messages.h"
#include "tunnel/ppp/auth_exchange.h"
#include "tunnel/ppp/ccp.h"
#include "tunnel/ppp/ipcp.h"
#include "tunnel/ppp/lcp.h"
#include "tunnel/ppp/ppp_frame.h"
#include "tunnel/pptp/gre.h"
#include "tunnel/pptp/pptp_control.h"

#include <cstddef>
#include <cstdint>

using namespace vantor::tunnel;

namespace {

// Drops what the automata send, so no peer ever answers and the fuzzed payload is the only packet
// they receive.
struct NullObserver : AutomatonObserver {
    void sendControl(std::uint16_t, const Bytes&) override {}
};

RandomSource fixedRandom() {
    return [](std::span<std::uint8_t> out) {
        for (std::uint8_t& b : out)
            b = 0x5a;
    };
}

// Bytes that are no PPP frame stop here. Otherwise the one payload goes to all three automata and
// to both roles of each authentication protocol, whatever protocol number the frame carries, so a
// single input reaches them all. Everything is built anew on each call, so no state passes from
// one input to the next.
void feedPpp(ByteView data) {
    const auto frame = decodePppFrame(data);
    if (!frame)
        return;
    if (const auto packet = decodeControlPacket(frame->payload))
        static_cast<void>(decodeOptions(packet->data));
    const TimePoint now{};
    NullObserver observer;
    LcpConfig lcpConfig;
    lcpConfig.acceptedAuth = {true, true, true};
    lcpConfig.requiredAuth = {true, false, true};
    lcpConfig.random = fixedRandom();
    LcpHandler lcp(lcpConfig);
    OptionAutomaton lcpAutomaton(ppp::Lcp, lcp, observer);
    IpcpConfig ipcpConfig;
    ipcpConfig.requestDns = true;
    IpcpHandler ipcp(ipcpConfig);
    OptionAutomaton ipcpAutomaton(ppp::Ipcp, ipcp, observer);
    CcpHandler ccp(CcpConfig{EncryptionPolicy::Optional, true, true});
    OptionAutomaton ccpAutomaton(ppp::Ccp, ccp, observer);
    for (OptionAutomaton* automaton : {&lcpAutomaton, &ipcpAutomaton, &ccpAutomaton}) {
        // Opened and brought up first, so the payload meets an automaton that is already under
        // way; the tick five seconds later gives its timers a chance to run.
        automaton->open(now);
        automaton->up(now);
        automaton->receive(now, frame->payload);
        automaton->tick(now + std::chrono::seconds(5));
    }
    const auto sink = [](std::uint16_t, const Bytes&) {};
    // Accepts any name, and fills in only the NT hash, leaving the clear password unset.
    const auto lookup = [](std::string_view) {
        StoredCredential stored;
        stored.ntHash = ntPasswordHash("pw");
        return std::optional(stored);
    };
    for (const AuthProtocol protocol :
         {AuthProtocol::Pap, AuthProtocol::ChapMd5, AuthProtocol::MsChapV2}) {
        // The two are not joined: the sink drops what each sends, and both get the same fuzzed
        // payload after their start.
        auto client = makeAuthenticatee(protocol, Credentials("u", "pw"), sink, fixedRandom());
        auto server = makeAuthenticator(protocol, "gw", lookup, sink, fixedRandom());
        client->start(now);
        server->start(now);
        client->receive(now, frame->payload);
        server->receive(now, frame->payload);
    }
}

// The AVP decoder is tried on the payload without looking at the header's control flag, and the
// packet goes to the channel even when no message decodes from it.
void feedL2tp(ByteView data) {
    const auto packet = decodeL2tp(data);
    if (!packet)
        return;
    if (const auto message = decodeAvpMessage(packet->payload)) {
        static_cast<void>(parseTunnelSetup(*message));
        static_cast<void>(resultCodeOf(*message));
        static_cast<void>(message->unknownMandatoryAvp());
    }
    ControlChannel channel;
    const TimePoint now{};
    // Sent before the fuzzed packet, so the channel has a message of its own outstanding when the
    // packet's acknowledgement fields arrive and when the later tick runs.
    channel.send(now, 0, makeHello());
    static_cast<void>(channel.receive(now, *packet));
    channel.tick(now + std::chrono::seconds(2));
}

void feedPptpAndGre(ByteView data) {
    if (const auto message = decodePptp(data))
        static_cast<void>(encodePptp(*message));
    const TimePoint now{};
    // Each role gets a new connection and the whole input as one read, even when decodePptp
    // rejected it.
    for (const bool server : {false, true}) {
        PptpControlConfig config;
        config.server = server;
        config.random = fixedRandom();
        PptpControlConnection connection(config, [](const Bytes&) {});
        connection.start(now);
        connection.receive(now, data);
        connection.tick(now + std::chrono::seconds(61));
    }
    if (const auto packet = decodeGre(data)) {
        GreChannel channel(1);
        static_cast<void>(channel.receive(now, *packet));
        static_cast<void>(channel.tick(now + std::chrono::seconds(1)));
    }
}

void feedMppe(ByteView data) {
    const MppeStartKey key{};
    for (const bool stateless : {false, true}) {
        for (const MppeStrength strength : {MppeStrength::Bits40, MppeStrength::Bits128}) {
            MppeDecoder decoder(key, {strength, stateless});
            static_cast<void>(decoder.decrypt(data));
            // The same packet again, so the decoder also meets a repeat with the state the first
            // call left behind.
            static_cast<void>(decoder.decrypt(data));
        }
    }
}

} // namespace

// No byte is set aside as a choice: each feeder gets the input whole and tries its roles and modes
// itself, so the order of the calls does not matter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    feedPpp(bytes);
    feedL2tp(bytes);
    feedPptpAndGre(bytes);
    feedMppe(bytes);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static_cast<void>(parseMsChapFailure(text));
    static_cast<void>(parseMsChapSuccess(text));
    static_cast<void>(ntPasswordHash(text));
    return 0;
}
