// Both sides of a TUN interface with offloads. The coalescer takes whatever packets the tunnel's
// far end sends; the splitter takes what the kernel hands over, here any header and any bytes.
// Neither may read outside its input, and every packet the coalescer merges must cut back into
// segments again, as the kernel will cut it.
#include "fuzz/fuzz_support.h"
#include "tunnel/io/tun_offload.h"

#include <cstdlib>

using namespace vantor;
using namespace vantor::tunnel;

namespace {

void splitAll(const VnetHeader& header, std::span<std::uint8_t> packet, bool mustSplit) {
    SegmentSplitter splitter;
    if (!splitter.start(header, packet).empty()) {
        if (mustSplit)
            std::abort();
        return;
    }
    Bytes segment;
    for (std::size_t i = 0; i < splitter.segmentCount(); ++i) {
        splitter.segment(i, segment);
        if (segment.size() != splitter.segmentSize(i))
            std::abort();
    }
}

void drain(TcpCoalescer& coalescer) {
    Bytes write;
    coalescer.drain([&write](std::span<const ByteView> pieces) {
        write.clear();
        for (const ByteView piece : pieces)
            write.insert(write.end(), piece.begin(), piece.end());
        if (write.size() < VnetHeaderSize || write.size() > VnetHeaderSize + 65535 + 4096)
            std::abort();
        const VnetHeader header = readVnetHeader(write);
        if (header.gsoType == VnetGsoNone)
            return;
        write.erase(write.begin(), write.begin() + VnetHeaderSize);
        splitAll(header, write, true);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const bool split = (input.choice() & 1) != 0;
    TcpCoalescer coalescer(16);
    Bytes packet;
    while (const auto message = input.message()) {
        if (split) {
            if (message->size() < VnetHeaderSize)
                continue;
            packet.assign(message->begin() + VnetHeaderSize, message->end());
            splitAll(readVnetHeader(*message), packet, false);
            continue;
        }
        if (!coalescer.add(*message)) {
            drain(coalescer);
            coalescer.add(*message);
        }
    }
    drain(coalescer);
    return 0;
}
