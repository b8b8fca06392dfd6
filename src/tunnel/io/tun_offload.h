#pragma once

#include "tunnel/base/bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The packet work behind a TUN interface opened with IFF_VNET_HDR: each read and write carries a
// virtio-net header, which lets the kernel hand over one large TCP or UDP packet it would
// otherwise have cut into MTU-sized ones (segmentation offload), and take back one large packet
// made of many received ones (receive coalescing). Both save the kernel a trip through its stack
// per packet. Pure byte work, no system calls, so every case can be tested with real packets.
namespace vantor::tunnel {

// struct virtio_net_hdr without VIRTIO_NET_F_MRG_RXBUF: what the TUN puts before each packet.
// Its values are fixed by the virtio standard (OASIS); they are spelt out here because the
// distribution's <linux/virtio_net.h> is older than UDP segmentation, and does not compile as
// C++ (a field named "class").
inline constexpr std::size_t VnetHeaderSize = 10;
inline constexpr std::uint8_t VnetNeedsChecksum = 1; // VIRTIO_NET_HDR_F_NEEDS_CSUM
inline constexpr std::uint8_t VnetGsoNone = 0;
inline constexpr std::uint8_t VnetGsoTcp4 = 1;
inline constexpr std::uint8_t VnetGsoTcp6 = 4;
inline constexpr std::uint8_t VnetGsoUdp = 5; // VIRTIO_NET_HDR_GSO_UDP_L4, on either IP version
inline constexpr std::uint8_t VnetGsoEcn = 0x80;

// Its fields in this machine's byte order (the TUN's default, as for a legacy virtio device).
struct VnetHeader {
    std::uint8_t flags = 0;           // VnetNeedsChecksum: the checksum is left to finish
    std::uint8_t gsoType = 0;         // VnetGso*: which kind of segments the packet stands for
    std::uint16_t headerLength = 0;   // IP and transport headers together
    std::uint16_t gsoSize = 0;        // payload bytes of each segment
    std::uint16_t checksumStart = 0;  // where the checksummed bytes start
    std::uint16_t checksumOffset = 0; // where, from checksumStart, the checksum goes
};

// `bytes` holds at least VnetHeaderSize bytes.
VnetHeader readVnetHeader(ByteView bytes);
void writeVnetHeader(const VnetHeader& header, std::span<std::uint8_t> out);

// The internet checksum's one's-complement sum of `bytes` in big-endian 16-bit words, added to
// `sum` as a total still to be folded (foldChecksum) and inverted; the building block of every
// checksum here. Of pieces summed one after another, all but the last have an even length.
std::uint64_t onesComplementSum(ByteView bytes, std::uint64_t sum = 0);
std::uint16_t foldChecksum(std::uint64_t sum);

// One read from the TUN, seen as the plain IPv4 packets it stands for, made one at a time so
// that a 64 KiB packet needs no more memory than the segment being made.
class SegmentSplitter {
public:
    // Takes the packet after its header; it must stay untouched while segments are taken.
    // A packet without segmentation is one segment, its checksum finished when the header asks.
    // Why the packet cannot be split (a segmentation of IPv6 or of a kind not asked for, lengths
    // that do not add up), or empty.
    std::string start(const VnetHeader& header, std::span<std::uint8_t> packet);
    std::size_t segmentCount() const { return count_; }
    // How long segment `index` (below segmentCount()) is.
    std::size_t segmentSize(std::size_t index) const;
    // Segment `index` into `out`, which is segmentSize(index) long: a whole IPv4 packet with its
    // length, identification and checksums right.
    void segment(std::size_t index, std::span<std::uint8_t> out) const;
    // The same into a vector whose storage is reused.
    void segment(std::size_t index, Bytes& out) const;

private:
    enum class Kind { Whole, Tcp, Udp };
    Kind kind_ = Kind::Whole;
    ByteView packet_;
    std::size_t count_ = 0;
    std::size_t ipHeader_ = 0;
    std::size_t headers_ = 0; // IP and transport header
    std::size_t gsoSize_ = 0;
};

// Received packets queued for the TUN, written as few large ones: consecutive TCP segments of one
// flow become one packet with a header saying how to cut it again, so the kernel's stack runs once
// for them. Anything it cannot merge safely is written as it came, after a zero header, in the
// order it came relative to its own flow.
class TcpCoalescer {
public:
    // At most `capacity` packets wait; the owner writes them out when add() says it is full.
    explicit TcpCoalescer(std::size_t capacity = 64);

    // Queues a copy of the packet; false when the queue is full (nothing is queued then).
    bool add(ByteView packet);
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    // One write for the kernel, in pieces to be written together (writev): a virtio-net header
    // and its packet. A merged packet's payloads stay where they were queued, so they are copied
    // once, by the kernel. Valid during the call only.
    using Write = std::function<void(std::span<const ByteView> pieces)>;
    // Hands each write to `write`, then empties the queue.
    void drain(const Write& write);

    // How many writes drain() merged, and how many packets went into them (for benches).
    std::uint64_t mergedWrites() const { return mergedWrites_; }
    std::uint64_t mergedPackets() const { return mergedPackets_; }

private:
    struct Flow; // what a packet of a mergeable TCP flow looks like, read once
    struct Group {
        std::size_t first = 0; // queue slots, linked through next_
        std::size_t last = 0;
        std::size_t members = 0;
        std::size_t gsoSize = 0;
        std::size_t length = 0; // IP packet length once merged
        std::uint32_t nextSequence = 0;
        bool open = false; // may take another segment
    };
    bool mergeable(std::size_t slot, Flow& flow) const;
    // The open group of the TCP flow `packet` belongs to (addresses and ports), if any.
    Group* openGroupOf(ByteView packet);
    bool sameFlow(std::size_t a, std::size_t b) const;
    void writeGroup(const Group& group, const Write& write);

    std::vector<Bytes> slots_;
    std::vector<std::size_t> next_;
    std::vector<Group> groups_;
    std::size_t count_ = 0;
    Bytes head_; // a merged write's header and the packet's headers
    std::vector<ByteView> pieces_;
    std::uint64_t mergedWrites_ = 0;
    std::uint64_t mergedPackets_ = 0;
};

} // namespace vantor::tunnel
