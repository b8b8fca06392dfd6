// MPPE packets as the decoder receives them: 40- or 128-bit keys, stateless (a new key per
// packet, so coherency counts far ahead cost key changes) and stateful (flushes, lost sync).
#include "fuzz/fuzz_support.h"
#include "tunnel/crypto/mppe.h"

using namespace vantor;
using namespace vantor::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t choice = input.choice();
    MppeOptions options;
    options.strength = (choice & 1) != 0 ? MppeStrength::Bits40 : MppeStrength::Bits128;
    options.stateless = (choice & 2) != 0;
    MppeStartKey key;
    key.fill(0x42);
    MppeDecoder decoder(key, options);
    while (const auto packet = input.message())
        static_cast<void>(decoder.decrypt(*packet));
    return 0;
}
