// The network broker's wire protocol as both ends read it from the socket: the framing of the
// stream, requests as the broker decodes them from an unprivileged client, and replies as the
// client decodes them. What decodes must encode again, fit a frame and decode again.
#include "netd/netd_protocol.h"

#include <cstdlib>

using namespace vantor;
using namespace vantor::netd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tunnel::ByteView buffer(data, size);
    // The stream as the broker's loop takes messages off it.
    while (const auto length = frameLength(buffer)) {
        if (*length == 0 || *length > buffer.size())
            break;
        const tunnel::ByteView payload = buffer.subspan(4, *length - 4);
        static_cast<void>(decodeRequest(payload));
        static_cast<void>(decodeReply(payload));
        buffer = buffer.subspan(*length);
    }
    // A payload reaches the decoders only through frameLength, which caps it.
    if (size > MaxMessageSize)
        return 0;
    const tunnel::ByteView whole(data, size);
    const DecodedRequest request = decodeRequest(whole);
    if (request.status == Status::Ok) {
        const tunnel::Bytes again = encodeRequest(request.request);
        const auto length = frameLength(again);
        if (!length || *length != again.size())
            std::abort();
        if (decodeRequest(tunnel::ByteView(again).subspan(4)).status != Status::Ok)
            std::abort();
    }
    if (const auto reply = decodeReply(whole)) {
        const tunnel::Bytes again = encodeReply(*reply);
        const auto length = frameLength(again);
        if (!length || *length != again.size() || !decodeReply(tunnel::ByteView(again).subspan(4)))
            std::abort();
    }
    return 0;
}
