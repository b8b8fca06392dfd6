#include "tunnel/io/tun_offload.h"

#include "tunnel/base/big_endian_store.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vantor::tunnel {

namespace {

constexpr std::uint8_t ProtocolTcp = 6;
constexpr std::uint8_t ProtocolUdp = 17;
constexpr std::size_t MaxIpLength = 65535;
// Where the fields sit in an IPv4 header and a TCP or UDP header.
constexpr std::size_t IpTotalLength = 2;
constexpr std::size_t IpIdentification = 4;
constexpr std::size_t IpFragment = 6;
constexpr std::size_t IpProtocol = 9;
constexpr std::size_t IpChecksum = 10;
constexpr std::size_t IpSource = 12;
constexpr std::size_t TcpSequence = 4;
constexpr std::size_t TcpAcknowledgement = 8;
constexpr std::size_t TcpFlags = 13;
constexpr std::size_t TcpWindow = 14;
constexpr std::size_t TcpChecksum = 16;
constexpr std::size_t UdpLength = 4;
constexpr std::size_t UdpChecksum = 6;
constexpr std::uint8_t TcpFin = 0x01;
constexpr std::uint8_t TcpPush = 0x08;
constexpr std::uint8_t TcpAck = 0x10;
constexpr std::uint8_t TcpCwr = 0x80;
constexpr std::uint16_t MoreFragmentsAndOffset = 0x3FFF;
constexpr std::uint16_t DontFragment = 0x4000;

std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t get32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

// The sum of the pseudo-header TCP and UDP checksums cover: addresses, protocol, length.
std::uint64_t pseudoHeaderSum(const std::uint8_t* ip, std::uint8_t protocol, std::size_t length) {
    return std::uint64_t(get32(ip + IpSource)) + get32(ip + IpSource + 4) + protocol + length;
}

void fillIpChecksum(std::uint8_t* ip, std::size_t headerLength) {
    storeU16(ip + IpChecksum, 0);
    storeU16(ip + IpChecksum,
             static_cast<std::uint16_t>(~foldChecksum(onesComplementSum({ip, headerLength}))));
}

// A checksum that comes out 0 is sent as 0xFFFF, its other form: UDP reads 0 as "none", and
// TCP accepts either.
std::uint16_t finished(std::uint64_t sum) {
    const auto checksum = static_cast<std::uint16_t>(~foldChecksum(sum));
    return checksum == 0 ? 0xFFFF : checksum;
}

std::size_t ipHeaderLength(ByteView packet) {
    return std::size_t(packet[0] & 0x0F) * 4;
}

// The 16-bit fields are in this machine's order, as the TUN uses them unless told otherwise.
std::uint16_t nativeU16(const std::uint8_t* p) {
    std::uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}
void putNativeU16(std::uint8_t* p, std::uint16_t value) {
    std::memcpy(p, &value, 2);
}

} // namespace

VnetHeader readVnetHeader(ByteView bytes) {
    const std::uint8_t* p = bytes.data();
    return {p[0], p[1], nativeU16(p + 2), nativeU16(p + 4), nativeU16(p + 6), nativeU16(p + 8)};
}

void writeVnetHeader(const VnetHeader& header, std::span<std::uint8_t> out) {
    std::uint8_t* p = out.data();
    p[0] = header.flags;
    p[1] = header.gsoType;
    putNativeU16(p + 2, header.headerLength);
    putNativeU16(p + 4, header.gsoSize);
    putNativeU16(p + 6, header.checksumStart);
    putNativeU16(p + 8, header.checksumOffset);
}

std::uint64_t onesComplementSum(ByteView bytes, std::uint64_t sum) {
    // Eight bytes a step in this machine's order, swapped back at the end: the one's complement
    // sum does not care in which order the bytes of its words are (RFC 1071). The halves of the
    // words go to two totals that cannot overflow below 2^32 steps, so no carry links one step
    // to the next and the compiler may vectorise the loop; checking every merged segment stays
    // cheap. A tail is padded with zeros, as the checksum pads an odd last byte.
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        low += word & 0xFFFFFFFF;
        high += word >> 32;
    }
    if (left > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, left);
        low += word & 0xFFFFFFFF;
        high += word >> 32;
    }
    auto folded = foldChecksum(std::uint64_t(foldChecksum(low)) + foldChecksum(high));
    if constexpr (std::endian::native == std::endian::little)
        folded = static_cast<std::uint16_t>((folded >> 8) | (folded << 8));
    return sum + folded;
}

std::uint16_t foldChecksum(std::uint64_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

std::string SegmentSplitter::start(const VnetHeader& header, std::span<std::uint8_t> packet) {
    count_ = 0;
    kind_ = Kind::Whole;
    packet_ = packet;
    const auto type = static_cast<std::uint8_t>(header.gsoType & ~VnetGsoEcn);
    if (type == VnetGsoNone) {
        if (header.flags & VnetNeedsChecksum) {
            const std::size_t from = header.checksumStart;
            const std::size_t at = from + header.checksumOffset;
            if (from >= packet.size() || at + 2 > packet.size())
                return "a checksum to finish outside the packet";
            // The field holds the pseudo-header's sum already; the rest is the bytes from there.
            const std::uint16_t checksum = finished(onesComplementSum(packet.subspan(from)));
            storeU16(&packet[at], checksum);
        }
        count_ = 1;
        return {};
    }
    if (packet.size() < 20 || (packet[0] >> 4) != 4)
        return "a segmented packet that is not IPv4";
    ipHeader_ = ipHeaderLength(packet);
    const std::size_t length = get16(&packet[IpTotalLength]);
    if (ipHeader_ < 20 || length < ipHeader_ || length > packet.size())
        return "a segmented packet whose IPv4 lengths do not add up";
    if (get16(&packet[IpFragment]) & MoreFragmentsAndOffset)
        return "a segmented IPv4 fragment";
    packet_ = packet.first(length);
    if (type == VnetGsoTcp4) {
        if (packet[IpProtocol] != ProtocolTcp || length < ipHeader_ + 20)
            return "a TCP segmentation of a packet without a TCP header";
        headers_ = ipHeader_ + std::size_t(packet[ipHeader_ + 12] >> 4) * 4;
        if (headers_ < ipHeader_ + 20 || headers_ > length)
            return "a TCP header longer than its packet";
        kind_ = Kind::Tcp;
    } else if (type == VnetGsoUdp) {
        if (packet[IpProtocol] != ProtocolUdp || length < ipHeader_ + 8)
            return "a UDP segmentation of a packet without a UDP header";
        headers_ = ipHeader_ + 8;
        kind_ = Kind::Udp;
    } else {
        return "a segmentation of a kind this interface did not ask for";
    }
    if (header.gsoSize == 0)
        return "a segmentation into segments of no size";
    gsoSize_ = header.gsoSize;
    const std::size_t payload = length - headers_;
    count_ = payload == 0 ? 1 : (payload + gsoSize_ - 1) / gsoSize_;
    return {};
}

std::size_t SegmentSplitter::segmentSize(std::size_t index) const {
    if (kind_ == Kind::Whole)
        return packet_.size();
    const std::size_t payload = packet_.size() - headers_;
    const std::size_t offset = index * gsoSize_;
    return headers_ + std::min(gsoSize_, payload - std::min(payload, offset));
}

void SegmentSplitter::segment(std::size_t index, Bytes& out) const {
    out.resize(segmentSize(index));
    segment(index, std::span<std::uint8_t>(out));
}

void SegmentSplitter::segment(std::size_t index, std::span<std::uint8_t> out) const {
    if (kind_ == Kind::Whole) {
        if (!packet_.empty())
            std::memcpy(out.data(), packet_.data(), packet_.size());
        return;
    }
    const std::size_t offset = index * gsoSize_;
    const std::size_t take = out.size() - headers_;
    std::uint8_t* ip = out.data();
    std::memcpy(ip, packet_.data(), headers_);
    std::memcpy(ip + headers_, packet_.data() + headers_ + offset, take);

    storeU16(ip + IpTotalLength, static_cast<std::uint16_t>(out.size()));
    storeU16(ip + IpIdentification,
             static_cast<std::uint16_t>(get16(ip + IpIdentification) + index));
    fillIpChecksum(ip, ipHeader_);

    std::uint8_t* transport = ip + ipHeader_;
    const std::size_t transportLength = out.size() - ipHeader_;
    if (kind_ == Kind::Tcp) {
        storeU32(transport + TcpSequence,
                 get32(transport + TcpSequence) + static_cast<std::uint32_t>(offset));
        // As the kernel cuts: the end of the data (FIN, PSH) belongs to the last segment, the
        // congestion window's reduction (CWR) to the first.
        if (index + 1 < count_)
            transport[TcpFlags] &= static_cast<std::uint8_t>(~(TcpFin | TcpPush));
        if (index > 0)
            transport[TcpFlags] &= static_cast<std::uint8_t>(~TcpCwr);
        storeU16(transport + TcpChecksum, 0);
        const std::uint64_t sum = pseudoHeaderSum(ip, ProtocolTcp, transportLength);
        storeU16(transport + TcpChecksum,
                 finished(onesComplementSum({transport, transportLength}, sum)));
    } else {
        storeU16(transport + UdpLength, static_cast<std::uint16_t>(transportLength));
        storeU16(transport + UdpChecksum, 0);
        const std::uint64_t sum = pseudoHeaderSum(ip, ProtocolUdp, transportLength);
        storeU16(transport + UdpChecksum,
                 finished(onesComplementSum({transport, transportLength}, sum)));
    }
}

// A TCP segment that can be merged with its neighbours: no IP options, not a fragment, ACK with
// at most PSH beside it, some data, and both checksums right. The merged packet goes up with its
// checksum marked as to be finished, which the kernel then trusts: a corrupt segment merged into
// it would be taken as good, so each is checked here first.
struct TcpCoalescer::Flow {
    std::size_t tcpHeader = 0;
    std::size_t payload = 0;
    std::uint32_t sequence = 0;
    bool push = false;
};

TcpCoalescer::TcpCoalescer(std::size_t capacity) : slots_(capacity), next_(capacity) {
    groups_.reserve(capacity);
    pieces_.reserve(capacity + 1);
    // Every slot sized for an Ethernet-sized packet now: a slot first used deep into a transfer
    // would otherwise allocate then, in the middle of the data path.
    for (Bytes& slot : slots_)
        slot.reserve(VnetHeaderSize + 1500);
}

bool TcpCoalescer::add(ByteView packet) {
    if (count_ == slots_.size())
        return false;
    // Room for the header in front, so a packet written as it came needs no copy.
    Bytes& slot = slots_[count_++];
    slot.resize(VnetHeaderSize + packet.size());
    std::memcpy(slot.data() + VnetHeaderSize, packet.data(), packet.size());
    return true;
}

bool TcpCoalescer::mergeable(std::size_t slot, Flow& flow) const {
    const ByteView packet = ByteView(slots_[slot]).subspan(VnetHeaderSize);
    if (packet.size() < 40 || packet[0] != 0x45 || packet[IpProtocol] != ProtocolTcp)
        return false;
    if (get16(&packet[IpTotalLength]) != packet.size() ||
        (get16(&packet[IpFragment]) & MoreFragmentsAndOffset) != 0)
        return false;
    const std::uint8_t* tcp = packet.data() + 20;
    flow.tcpHeader = std::size_t(tcp[12] >> 4) * 4;
    if (flow.tcpHeader < 20 || 20 + flow.tcpHeader >= packet.size())
        return false;
    if ((tcp[TcpFlags] & ~TcpPush) != TcpAck)
        return false;
    if (foldChecksum(onesComplementSum(packet.first(20))) != 0xFFFF)
        return false;
    const std::size_t tcpLength = packet.size() - 20;
    const std::uint64_t pseudo = pseudoHeaderSum(packet.data(), ProtocolTcp, tcpLength);
    if (foldChecksum(onesComplementSum({tcp, tcpLength}, pseudo)) != 0xFFFF)
        return false;
    flow.payload = tcpLength - flow.tcpHeader;
    flow.sequence = get32(tcp + TcpSequence);
    flow.push = (tcp[TcpFlags] & TcpPush) != 0;
    return true;
}

// Same flow and same everything the merged packet's one header would speak for: type of
// service, TTL, DF, acknowledgement and TCP options.
bool TcpCoalescer::sameFlow(std::size_t a, std::size_t b) const {
    const std::uint8_t* p = slots_[a].data() + VnetHeaderSize;
    const std::uint8_t* q = slots_[b].data() + VnetHeaderSize;
    const std::size_t tcpHeader = std::size_t(p[32] >> 4) * 4;
    return p[1] == q[1] && p[8] == q[8] &&
           (get16(p + IpFragment) & DontFragment) == (get16(q + IpFragment) & DontFragment) &&
           std::memcmp(p + IpSource, q + IpSource, 12) == 0 && (q[32] >> 4) == (p[32] >> 4) &&
           std::memcmp(p + 20 + TcpAcknowledgement, q + 20 + TcpAcknowledgement, 4) == 0 &&
           std::memcmp(p + 40, q + 40, tcpHeader - 20) == 0;
}

TcpCoalescer::Group* TcpCoalescer::openGroupOf(ByteView packet) {
    if (packet.size() < 24 || packet[0] >> 4 != 4 || packet[IpProtocol] != ProtocolTcp)
        return nullptr;
    const std::size_t ports = ipHeaderLength(packet);
    if (ports + 4 > packet.size())
        return nullptr;
    // Newest first: a flow has at most one open group, its latest. The queue is short (its
    // capacity bounds the groups), so a scan costs less than keeping a table.
    for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
        if (!it->open)
            continue;
        const std::uint8_t* p = slots_[it->first].data() + VnetHeaderSize;
        if (std::memcmp(p + IpSource, &packet[IpSource], 8) == 0 &&
            std::memcmp(p + 20, &packet[ports], 4) == 0)
            return &*it;
    }
    return nullptr;
}

void TcpCoalescer::drain(const Write& write) {
    groups_.clear();
    for (std::size_t slot = 0; slot < count_; ++slot) {
        next_[slot] = slot;
        Flow flow;
        const bool tcp = mergeable(slot, flow);
        const ByteView packet = ByteView(slots_[slot]).subspan(VnetHeaderSize);
        Group* latest = openGroupOf(packet);
        if (tcp && latest && sameFlow(latest->first, slot) &&
            flow.sequence == latest->nextSequence && flow.payload <= latest->gsoSize &&
            latest->length + flow.payload <= MaxIpLength) {
            next_[latest->last] = slot;
            latest->last = slot;
            ++latest->members;
            latest->length += flow.payload;
            latest->nextSequence += static_cast<std::uint32_t>(flow.payload);
            // A short segment or a push ends what the segments say together.
            latest->open = flow.payload == latest->gsoSize && !flow.push;
            continue;
        }
        // Whatever of the flow comes next must not pass this packet: the old group is closed.
        if (latest)
            latest->open = false;
        Group group;
        group.first = group.last = slot;
        group.members = 1;
        if (tcp) {
            group.gsoSize = flow.payload;
            group.length = packet.size();
            group.nextSequence = flow.sequence + static_cast<std::uint32_t>(flow.payload);
            group.open = !flow.push;
        }
        groups_.push_back(group);
    }
    for (const Group& group : groups_)
        writeGroup(group, write);
    groups_.clear();
    count_ = 0;
}

void TcpCoalescer::writeGroup(const Group& group, const Write& write) {
    pieces_.clear();
    if (group.members == 1) {
        Bytes& slot = slots_[group.first];
        writeVnetHeader({}, slot);
        pieces_.push_back(slot);
        write(pieces_);
        return;
    }
    const std::uint8_t* first = slots_[group.first].data() + VnetHeaderSize;
    const std::size_t headers = 20 + std::size_t(first[32] >> 4) * 4;
    head_.resize(VnetHeaderSize + headers);
    std::uint8_t* ip = head_.data() + VnetHeaderSize;
    std::memcpy(ip, first, headers);
    pieces_.push_back(head_);
    for (std::size_t slot = group.first;; slot = next_[slot]) {
        pieces_.push_back(ByteView(slots_[slot]).subspan(VnetHeaderSize + headers));
        if (slot == group.last)
            break;
    }
    const std::uint8_t* last = slots_[group.last].data() + VnetHeaderSize;
    storeU16(ip + IpTotalLength, static_cast<std::uint16_t>(group.length));
    fillIpChecksum(ip, 20);
    std::uint8_t* tcp = ip + 20;
    tcp[TcpFlags] = static_cast<std::uint8_t>(tcp[TcpFlags] | (last[20 + TcpFlags] & TcpPush));
    std::memcpy(tcp + TcpWindow, last + 20 + TcpWindow, 2);
    // Left for the kernel to finish, as a sender's stack leaves it for the network card: the
    // pseudo-header's sum in the field, the rest summed from csum_start on.
    storeU16(tcp + TcpChecksum, foldChecksum(pseudoHeaderSum(ip, ProtocolTcp, group.length - 20)));
    VnetHeader header;
    header.flags = VnetNeedsChecksum;
    header.gsoType = VnetGsoTcp4;
    header.headerLength = static_cast<std::uint16_t>(headers);
    header.gsoSize = static_cast<std::uint16_t>(group.gsoSize);
    header.checksumStart = 20;
    header.checksumOffset = TcpChecksum;
    writeVnetHeader(header, head_);
    write(pieces_);
    ++mergedWrites_;
    mergedPackets_ += group.members;
}

} // namespace vantor::tunnel
