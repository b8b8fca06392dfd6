// The account service's replies as the client reads them: the network check reply and the node
// it names, and the line details' address and credential fields through the exchange passes
// and Base64 decodes (with the demo protocol values and some of the edge values the settings
// allow). The first input byte picks the reply; the rest is its body.
#include "service/base64_text.h"
#include "service/line_decoding.h"
#include "service/network_check_reply.h"
#include "service/node_address.h"

#include <cstdlib>

using namespace vantor;

namespace {

ProtocolSettings protocolFor(std::uint8_t choice) {
    ProtocolSettings protocol;
    protocol.addressPasses = {7, 5, 3};
    protocol.credentialBase64Decodes = 2;
    protocol.credentialPasses = {6, 4, 9};
    protocol.credentialDropBefore = 2;
    protocol.credentialDropCount = 3;
    if ((choice & 0x10) != 0) {
        protocol.addressPasses = {1, 200};
        protocol.credentialPasses = {1};
        protocol.credentialDropBefore = 1;
        protocol.credentialDropCount = 40;
    }
    return protocol;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                            static_cast<qsizetype>(size - 1));
    switch (choice & 3) {
    case 0: {
        const NetworkCheckReply check = parseNetworkCheckReply(reply);
        if (!check.node.isEmpty() && !isNodeAddress(check.node))
            std::abort(); // only a node in the allowed form may become part of a URL
        break;
    }
    case 1:
        static_cast<void>(decodeLineAddress(reply, protocolFor(choice)));
        break;
    case 2:
        static_cast<void>(decodeCredential(reply, protocolFor(choice)));
        break;
    default:
        static_cast<void>(base64Decode(reply));
        static_cast<void>(isNodeAddress(reply));
        break;
    }
    return 0;
}
