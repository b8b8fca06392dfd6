// The TUN offload codec on real packet bytes: large packets the kernel hands over cut into
// segments whose every field a receiver checks is right, and received segments merged into one
// write that cuts back into exactly the segments that went in.

#include "tunnel/io/icmp_echo.h"
#include "tunnel/io/tun_offload.h"
#include "tunnel_test_util.h"

#include <QTest>

using namespace vantor::tunnel;

namespace {

// Exercises SegmentSplitter and TcpCoalescer on IPv4 packets built in memory, with no TUN device
// opened. makePacket turns a Shape into a packet with right checksums; a test then disturbs it (an
// unfinished checksum, a wrong length, a cut) and hands it to the codec with a VnetHeader, mostly
// through splitAll or coalesce. The results are judged by the helpers here, which read fields at
// their fixed offsets and sum the checksums separately from the codec. The tests share no state,
// so each can run alone and in any order.
constexpr std::uint8_t Fin = 0x01, Syn = 0x02, Rst = 0x04, Psh = 0x08, Ack = 0x10, Cwr = 0x80;

// Reads in network byte order. There is no bounds check in these four accessors, so the caller
// must know that the whole field lies inside the packet.
std::uint16_t get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return (std::uint32_t(get16(b, at)) << 16) | get16(b, at + 2);
}
void put16(Bytes& b, std::size_t at, std::uint16_t value) {
    b[at] = std::uint8_t(value >> 8);
    b[at + 1] = std::uint8_t(value);
}
void put32(Bytes& b, std::size_t at, std::uint32_t value) {
    put16(b, at, std::uint16_t(value >> 16));
    put16(b, at + 2, std::uint16_t(value));
}
// The low four bits of the first byte count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and 0x47,
// with 8 bytes of options, gives 28.
std::size_t ipHeaderOf(const Bytes& p) {
    return std::size_t(p[0] & 0x0F) * 4;
}

// The TCP or UDP checksum the long way round: the pseudo-header of RFC 793 and RFC 768 written
// out as bytes in front of the segment, summed by the plain checksum of the ICMP code. Zero when
// the packet's own checksum is right.
std::uint16_t transportResidue(const Bytes& packet) {
    const std::size_t ip = ipHeaderOf(packet);
    // The length comes from the IP total length field, not from the buffer's size, so that field
    // must be right before this is called.
    const std::size_t length = get16(packet, 2) - ip;
    // Bytes 12 to 19 are the source and destination addresses, the first eight bytes of the
    // pseudo-header.
    Bytes summed(packet.begin() + 12, packet.begin() + 20);
    // A zero byte, the protocol and the 16-bit length complete the 12-byte pseudo-header. Its even
    // size keeps the segment's 16-bit words aligned in the sum.
    summed.insert(summed.end(), {0, packet[9], std::uint8_t(length >> 8), std::uint8_t(length)});
    summed.insert(summed.end(), packet.begin() + std::ptrdiff_t(ip),
                  packet.begin() + std::ptrdiff_t(ip + length));
    return internetChecksum(summed);
}

// The sum runs over the header with its checksum field included, so a right header gives zero.
std::uint16_t ipResidue(const Bytes& packet) {
    return internetChecksum(ByteView(packet).first(ipHeaderOf(packet)));
}

// Needs the lengths, addresses and payload in place already, because both sums cover them; a later
// change to the packet makes a checksum stale, which some tests use on purpose.
void fillChecksums(Bytes& p) {
    const std::size_t ip = ipHeaderOf(p);
    // The checksum field sits 16 bytes into a TCP header and 6 bytes into a UDP header.
    const std::size_t at = ip + (p[9] == 6 ? 16 : 6);
    put16(p, 10, 0);
    put16(p, 10, internetChecksum(ByteView(p).first(ip)));
    // With the field zeroed first, transportResidue yields the checksum itself instead of a
    // residue. Left unzeroed, the old value would be summed into the new one.
    put16(p, at, 0);
    put16(p, at, transportResidue(p));
}

// What one test packet looks like.
struct Shape {
    // The IP protocol number: 6 builds TCP, and the tests use 17 for UDP. The TCP fields below are
    // ignored for UDP.
    std::uint8_t protocol = 6;
    std::uint32_t source = tunneltest::ip(10, 0, 0, 1);
    std::uint32_t destination = tunneltest::ip(192, 0, 2, 80);
    std::uint16_t sourcePort = 41000;
    std::uint16_t destinationPort = 5201;
    std::uint32_t sequence = 1000;
    std::uint32_t acknowledgement = 77777;
    std::uint8_t flags = Ack;
    std::uint16_t window = 502;
    std::uint16_t identification = 0x1c46;
    std::size_t ipOptions = 0;   // bytes, a multiple of 4
    std::size_t tcpOptions = 12; // bytes, a multiple of 4 (12: NOP NOP timestamps)
    std::uint8_t ttl = 64;
};

// An IPv4 TCP or UDP packet carrying `payload` bytes of a pattern that depends on where each
// byte sits in the stream, so a misplaced byte shows; both checksums right.
Bytes makePacket(const Shape& s, std::size_t payload, std::size_t streamOffset = 0) {
    const std::size_t ip = 20 + s.ipOptions;
    // With the default 12 bytes of options a TCP header is 32 bytes, so 3000 bytes of payload make
    // a packet of 20 + 32 + 3000 = 3052.
    const std::size_t transport = s.protocol == 6 ? 20 + s.tcpOptions : 8;
    Bytes p(ip + transport + payload, 0);
    p[0] = std::uint8_t(0x40 | (ip / 4));
    // The total length is a 16-bit field, so headers and payload together must stay within 65535;
    // the largest case here, 65000 bytes of payload, makes 65052.
    put16(p, 2, std::uint16_t(p.size()));
    put16(p, 4, s.identification);
    put16(p, 6, 0x4000); // DF, as a TCP sender sets it
    p[8] = s.ttl;
    p[9] = s.protocol;
    put32(p, 12, s.source);
    put32(p, 16, s.destination);
    for (std::size_t i = 20; i < ip; ++i)
        p[i] = 1; // NOP options
    put16(p, ip, s.sourcePort);
    put16(p, ip + 2, s.destinationPort);
    if (s.protocol == 6) {
        put32(p, ip + 4, s.sequence);
        put32(p, ip + 8, s.acknowledgement);
        // The upper four bits hold the header length in 32-bit words: 32 bytes give 8, stored as
        // 0x80.
        p[ip + 12] = std::uint8_t((transport / 4) << 4);
        p[ip + 13] = s.flags;
        put16(p, ip + 14, s.window);
        // Two NOPs, then kind 8 and length 10 with two 32-bit values: 2 + 2 + 8 = 12 bytes. Fewer
        // option bytes than that would stay zero.
        if (s.tcpOptions >= 12) {
            p[ip + 20] = 1;
            p[ip + 21] = 1;
            p[ip + 22] = 8;
            p[ip + 23] = 10;
            put32(p, ip + 24, 0x0019a3e7);
            put32(p, ip + 28, 0x00a1b2c3);
        }
    } else {
        // The UDP length counts its own 8-byte header as well as the data.
        put16(p, ip + 4, std::uint16_t(transport + payload));
    }
    // Multiplying by 7 alone would repeat after 256 bytes; adding the high part of the offset
    // breaks that. Offset 0 gives 0, and offset 256 gives 0 + 1 = 1, so a segment shifted by 256
    // bytes is noticed.
    for (std::size_t i = 0; i < payload; ++i)
        p[ip + transport + i] = std::uint8_t((streamOffset + i) * 7 + ((streamOffset + i) >> 8));
    // Has to be the last step, since the sums cover everything written above.
    fillChecksums(p);
    return p;
}

// A large packet as the kernel hands it over with segmentation offload: the transport checksum
// is left unfinished (the pseudo-header's sum only), which the split must not trust.
Bytes asKernelLeavesIt(Bytes p) {
    const std::size_t ip = ipHeaderOf(p);
    const std::size_t at = ip + (p[9] == 6 ? 16 : 6);
    // An arbitrary wrong value: a split that kept it or added to it would fail the
    // transportResidue check.
    put16(p, at, 0x1234);
    // The IP checksum is cleared too, so a segment passes ipResidue only if the split computed it
    // anew.
    put16(p, 10, 0);
    return p;
}

ByteView payloadOf(const Bytes& p) {
    const std::size_t ip = ipHeaderOf(p);
    // The TCP header length is read from the packet, so options are not taken for payload.
    const std::size_t transport = p[9] == 6 ? std::size_t(p[ip + 12] >> 4) * 4 : 8;
    return ByteView(p).subspan(ip + transport);
}

// Runs a whole split: start checks the header against the packet, then each segment is built into
// a buffer of its own. A refusal returns an empty list and puts the reason in `error` if one was
// given; callers that pass none can recognise a refusal by the empty list.
std::vector<Bytes> splitAll(const VnetHeader& header, Bytes& packet, QString* error = nullptr) {
    SegmentSplitter splitter;
    const std::string why = splitter.start(header, packet);
    if (error)
        *error = QString::fromStdString(why);
    std::vector<Bytes> segments;
    if (!why.empty())
        return segments;
    for (std::size_t i = 0; i < splitter.segmentCount(); ++i) {
        Bytes segment;
        splitter.segment(i, segment);
        // segmentSize must agree with what segment really writes. A mismatch warns without failing
        // the test, since this helper is not a test function itself.
        if (segment.size() != splitter.segmentSize(i))
            qWarning("segment %zu is not as long as segmentSize says", i);
        segments.push_back(std::move(segment));
    }
    return segments;
}

// The writes a coalescer makes of some packets: each its header and its packet.
std::vector<std::pair<VnetHeader, Bytes>> coalesce(const std::vector<Bytes>& packets) {
    // Room for every packet, so a refusal by add below is unexpected; the max keeps the capacity
    // at one or more for an empty list.
    TcpCoalescer coalescer(std::max<std::size_t>(packets.size(), 1));
    for (const Bytes& p : packets)
        if (!coalescer.add(p))
            qWarning("the coalescer refused a packet below its capacity");
    std::vector<std::pair<VnetHeader, Bytes>> writes;
    // Drain calls this once per write, with the write as a list of pieces. They are joined into
    // one buffer at once, and the first VnetHeaderSize bytes of it are then read back as the
    // header.
    coalescer.drain([&](std::span<const ByteView> pieces) {
        Bytes write;
        for (const ByteView piece : pieces)
            write.insert(write.end(), piece.begin(), piece.end());
        writes.emplace_back(readVnetHeader(write),
                            Bytes(write.begin() + VnetHeaderSize, write.end()));
    });
    if (!coalescer.empty())
        qWarning("drain left packets behind");
    return writes;
}

// The flow a packet belongs to, as text, to compare orders within a flow.
QString flowOf(const Bytes& p) {
    // Source address and port, then destination address and port. The protocol is not part of the
    // text, so a UDP packet needs another port than the TCP flow beside it to be told apart.
    return QString::number(get32(p, 12)) + u':' + QString::number(get16(p, ipHeaderOf(p))) + u'>' +
           QString::number(get32(p, 16)) + u':' + QString::number(get16(p, ipHeaderOf(p) + 2));
}

} // namespace

// Qt Test runs each slot once per row of the slot named like it with `_data`, and once where there
// is none.
class TestTunOffload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void split_data();
    void split();
    void finishChecksum_data();
    void finishChecksum();
    void refuse_data();
    void refuse();
    void everyTruncationOfALargePacketIsSafe();
    void coalesce_data();
    void coalesce();
    void mergedPacketIsSoundAndSplitsBack();
    void queueIsBounded();
};

void TestTunOffload::split_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("payload");
    QTest::addColumn<int>("gsoSize");
    QTest::addColumn<int>("flags");
    QTest::addColumn<uint>("sequence");
    QTest::addColumn<int>("ipOptions");
    QTest::addColumn<bool>("ecn");
    // 65000 bytes cut at 1348 make 49 segments: 48 full ones hold 64704 bytes and the last holds
    // 296.
    QTest::newRow("TCP, 64 KiB into 1348")
        << 6 << 65000 << 1348 << int(Ack | Psh) << 1000u << 0 << false;
    QTest::newRow("TCP, an exact multiple")
        << 6 << 1348 * 4 << 1348 << int(Ack) << 1000u << 0 << false;
    QTest::newRow("TCP, one byte over")
        << 6 << 1348 * 3 + 1 << 1348 << int(Ack) << 1000u << 0 << false;
    QTest::newRow("TCP, less than one segment")
        << 6 << 100 << 1348 << int(Ack | Psh) << 1000u << 0 << false;
    QTest::newRow("TCP, FIN and PSH stay on the last")
        << 6 << 5000 << 1000 << int(Ack | Psh | Fin) << 1000u << 0 << false;
    QTest::newRow("TCP, CWR stays on the first")
        << 6 << 5000 << 1000 << int(Ack | Cwr) << 1000u << 0 << true;
    // The start lies 4096 below the wrap, so the segment at offset 2 * 1448 = 2896 is still before
    // it and the next, at 4344, has sequence number 248.
    QTest::newRow("TCP, sequence numbers wrap")
        << 6 << 9000 << 1448 << int(Ack) << 0xFFFFF000u << 0 << false;
    // An odd size makes each segment's checksum end on half a 16-bit word: four segments of 999
    // bytes and one of 5.
    QTest::newRow("TCP, odd segment size") << 6 << 4001 << 999 << int(Ack) << 5u << 0 << false;
    QTest::newRow("TCP behind IP options") << 6 << 6000 << 1200 << int(Ack) << 1000u << 8 << false;
    QTest::newRow("UDP, eight segments") << 17 << 8 * 1200 << 1200 << 0 << 0u << 0 << false;
    QTest::newRow("UDP, odd last segment") << 17 << 3 * 1200 + 77 << 1200 << 0 << 0u << 0 << false;
}

void TestTunOffload::split() {
    QFETCH(int, protocol);
    QFETCH(int, payload);
    QFETCH(int, gsoSize);
    QFETCH(int, flags);
    QFETCH(uint, sequence);
    QFETCH(int, ipOptions);
    QFETCH(bool, ecn);
    Shape shape;
    shape.protocol = std::uint8_t(protocol);
    shape.flags = std::uint8_t(flags);
    shape.sequence = sequence;
    shape.ipOptions = std::size_t(ipOptions);
    // Segments count up from here: 0xFFFE, 0xFFFF, then 0x0000 for the third.
    shape.identification = 0xFFFE; // wraps too
    const Bytes original = makePacket(shape, std::size_t(payload));
    Bytes large = asKernelLeavesIt(original);
    const std::size_t headers = original.size() - std::size_t(payload);

    VnetHeader header;
    header.flags = VnetNeedsChecksum;
    header.gsoType = protocol == 6 ? VnetGsoTcp4 : VnetGsoUdp;
    // The ECN mark is a bit added to the type, so the split has to see TCP segmentation with it
    // set as well as without.
    if (ecn)
        header.gsoType |= VnetGsoEcn;
    header.headerLength = std::uint16_t(headers);
    header.gsoSize = std::uint16_t(gsoSize);
    // The checksum starts at the transport header, which IP options push back: 28 with 8 bytes of
    // options.
    header.checksumStart = std::uint16_t(20 + ipOptions);
    header.checksumOffset = protocol == 6 ? 16 : 6;
    QString error;
    const std::vector<Bytes> segments = splitAll(header, large, &error);
    QCOMPARE(error, QString());
    // Rounded up, so an exact multiple adds no empty segment: 4 * 1348 bytes give 4, and 3 * 1348
    // + 1 give 4 as well.
    QCOMPARE(segments.size(), std::size_t((payload + gsoSize - 1) / gsoSize));

    Bytes joined;
    const std::size_t ip = 20 + std::size_t(ipOptions);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Bytes& s = segments[i];
        const bool last = i + 1 == segments.size();
        // All segments but the last are full; the last takes the remainder, such as 5000 - 4 *
        // 1000 = 1000 or 4001 - 4 * 999 = 5.
        const std::size_t expected =
            last ? std::size_t(payload) - i * std::size_t(gsoSize) : std::size_t(gsoSize);
        QCOMPARE(s.size(), headers + expected);
        QCOMPARE(std::size_t(get16(s, 2)), s.size());
        QCOMPARE(get16(s, 4), std::uint16_t(0xFFFE + i));
        QCOMPARE(ipResidue(s), std::uint16_t(0));
        QCOMPARE(transportResidue(s), std::uint16_t(0));
        QVERIFY(s.size() <= headers + std::size_t(gsoSize)); // what the MTU allows, never more
        if (protocol == 6) {
            // The sum is made in a wider type and cut to 32 bits, which gives the wrapped number
            // the receiver expects.
            QCOMPARE(get32(s, ip + 4), std::uint32_t(sequence + i * std::size_t(gsoSize)));
            QCOMPARE(get32(s, ip + 8), shape.acknowledgement);
            // FIN and PSH speak for the end of the data and CWR is a single signal, so copying
            // them to all segments would change their meaning. ACK, PSH and FIN together are 0x19,
            // and segments before the last must carry 0x10.
            std::uint8_t want = std::uint8_t(flags);
            if (!last)
                want &= std::uint8_t(~(Fin | Psh));
            if (i > 0)
                want &= std::uint8_t(~Cwr);
            QCOMPARE(int(s[ip + 13]), int(want));
            // The options go with every segment.
            QVERIFY(std::equal(s.begin() + std::ptrdiff_t(ip + 20),
                               s.begin() + std::ptrdiff_t(headers),
                               original.begin() + std::ptrdiff_t(ip + 20)));
        } else {
            // A UDP segment is a datagram of its own, so its length field must shrink from the
            // large packet's to its own size.
            QCOMPARE(std::size_t(get16(s, ip + 4)), s.size() - ip);
        }
        const ByteView data = payloadOf(s);
        joined.insert(joined.end(), data.begin(), data.end());
    }
    const ByteView originalData = payloadOf(original);
    // Joined in order, the payloads must equal the original bytes, which shows a lost, doubled or
    // swapped piece that the checks of single segments could miss.
    QVERIFY(joined == Bytes(originalData.begin(), originalData.end()));
}

void TestTunOffload::finishChecksum_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("payload");
    QTest::newRow("TCP") << 6 << 1000;
    QTest::newRow("TCP, odd length") << 6 << 1001;
    QTest::newRow("UDP") << 17 << 513;
    QTest::newRow("TCP without data") << 6 << 0;
}

void TestTunOffload::finishChecksum() {
    QFETCH(int, protocol);
    QFETCH(int, payload);
    Shape shape;
    shape.protocol = std::uint8_t(protocol);
    const Bytes original = makePacket(shape, std::size_t(payload));
    // What a sender's stack leaves for the card: the pseudo-header's sum, not inverted.
    Bytes partial = original;
    // 20 is the IP header without options, so the field is at byte 36 for TCP and 26 for UDP.
    const std::size_t at = 20 + (protocol == 6 ? 16 : 6);
    const std::size_t length = original.size() - 20;
    Bytes pseudo(original.begin() + 12, original.begin() + 20);
    pseudo.insert(pseudo.end(),
                  {0, std::uint8_t(protocol), std::uint8_t(length >> 8), std::uint8_t(length)});
    // internetChecksum returns the inverted sum, so inverting it again gives the plain sum that a
    // stack leaves in the field.
    put16(partial, at, std::uint16_t(~internetChecksum(pseudo)));

    // The segmentation type and size keep their defaults: the packet is to come out whole, as one
    // segment with its checksum finished.
    VnetHeader header;
    header.flags = VnetNeedsChecksum;
    header.checksumStart = 20;
    header.checksumOffset = std::uint16_t(at - 20);
    const std::vector<Bytes> segments = splitAll(header, partial);
    QCOMPARE(segments.size(), std::size_t(1));
    QCOMPARE(transportResidue(segments[0]), std::uint16_t(0));
    QCOMPARE(segments[0].size(), original.size());
}

void TestTunOffload::refuse_data() {
    QTest::addColumn<QByteArray>("packet"); // hex
    QTest::addColumn<int>("gsoType");
    QTest::addColumn<int>("gsoSize");
    QTest::addColumn<int>("checksumStart"); // -1: no checksum to finish
    QTest::addColumn<int>("checksumOffset");
    Shape tcp;
    Shape udp;
    udp.protocol = 17;
    const QByteArray tcpPacket = tunneltest::hexOf(makePacket(tcp, 3000));
    const QByteArray udpPacket = tunneltest::hexOf(makePacket(udp, 3000));
    Bytes fragment = makePacket(tcp, 3000);
    // Sets the more-fragments bit and clears DF. A fragment holds part of a transport segment, so
    // it cannot be cut by transport headers.
    put16(fragment, 6, 0x2000);
    Bytes longTcpHeader = makePacket(tcp, 0);
    // Claims a header of 15 * 4 = 60 bytes where 32 follow the IP header.
    longTcpHeader[20 + 12] = 0xF0;
    Bytes overlong = makePacket(tcp, 3000);
    // One more than the buffer holds: 3053 for 3052 bytes.
    put16(overlong, 2, std::uint16_t(overlong.size() + 1));
    Bytes shortIpLength = makePacket(tcp, 3000);
    // 16 is less than the 20-byte header, so subtracting the header from it unchecked would wrap
    // to a huge length.
    put16(shortIpLength, 2, 16);
    // A 40-byte IPv6 header in hex, two digits a byte: 8 bytes of fields and 32 zero bytes for
    // both addresses. mid(40) then drops the 20-byte IPv4 header of the TCP packet.
    const QByteArray ipv6 = "6000000005dc0640" + QByteArray(64, '0') + tcpPacket.mid(40);

    QTest::newRow("IPv6 with TCPv6 segmentation") << ipv6 << int(VnetGsoTcp6) << 1400 << -1 << 0;
    QTest::newRow("IPv6 with UDP segmentation") << ipv6 << int(VnetGsoUdp) << 1400 << -1 << 0;
    QTest::newRow("TCPv6 segmentation of IPv4") << tcpPacket << int(VnetGsoTcp6) << 1400 << -1 << 0;
    QTest::newRow("UFO, never asked for") << udpPacket << 3 << 1400 << -1 << 0;
    QTest::newRow("segments of no size") << tcpPacket << int(VnetGsoTcp4) << 0 << -1 << 0;
    QTest::newRow("TCP segmentation of UDP") << udpPacket << int(VnetGsoTcp4) << 1400 << -1 << 0;
    QTest::newRow("UDP segmentation of TCP") << tcpPacket << int(VnetGsoUdp) << 1400 << -1 << 0;
    QTest::newRow("a fragment") << tunneltest::hexOf(fragment) << int(VnetGsoTcp4) << 1400 << -1
                                << 0;
    QTest::newRow("TCP header past the end")
        << tunneltest::hexOf(longTcpHeader) << int(VnetGsoTcp4) << 1400 << -1 << 0;
    QTest::newRow("IP length past the end")
        << tunneltest::hexOf(overlong) << int(VnetGsoTcp4) << 1400 << -1 << 0;
    QTest::newRow("IP length inside its header")
        << tunneltest::hexOf(shortIpLength) << int(VnetGsoTcp4) << 1400 << -1 << 0;
    // The packet is 3052 bytes long, so offset 3052 is the first byte behind it.
    QTest::newRow("checksum start past the end") << tcpPacket << int(VnetGsoNone) << 0 << 3052 << 0;
    // 3000 + 51 = 3051 is the last byte of the packet, but the field is two bytes wide and would
    // end one byte past it. Checking the first byte alone would let this through.
    QTest::newRow("checksum field past the end")
        << tcpPacket << int(VnetGsoNone) << 0 << 3000 << 51;
    QTest::newRow("too short for IPv4")
        << QByteArray("4500") << int(VnetGsoTcp4) << 1400 << -1 << 0;
}

void TestTunOffload::refuse() {
    QFETCH(QByteArray, packet);
    QFETCH(int, gsoType);
    QFETCH(int, gsoSize);
    QFETCH(int, checksumStart);
    QFETCH(int, checksumOffset);
    Bytes bytes = tunneltest::bytes(QByteArray::fromHex(packet));
    VnetHeader header;
    header.gsoType = std::uint8_t(gsoType);
    header.gsoSize = std::uint16_t(gsoSize);
    if (checksumStart >= 0) {
        header.flags = VnetNeedsChecksum;
        header.checksumStart = std::uint16_t(checksumStart);
        header.checksumOffset = std::uint16_t(checksumOffset);
    }
    const Bytes before = bytes;
    SegmentSplitter splitter;
    QVERIFY(!splitter.start(header, bytes).empty());
    // A refused packet must be left as it came, so start may change the buffer only after its
    // checks have passed.
    QVERIFY(bytes == before);
}

void TestTunOffload::everyTruncationOfALargePacketIsSafe() {
    // Whatever length a read comes with, the split refuses it or makes segments within it (the
    // sanitizer builds catch any byte read outside).
    Shape shape;
    const Bytes large = makePacket(shape, 4000);
    VnetHeader header;
    header.flags = VnetNeedsChecksum;
    header.gsoType = VnetGsoTcp4;
    header.gsoSize = 1000;
    header.checksumStart = 20;
    header.checksumOffset = 16;
    std::size_t accepted = 0;
    // Runs from the empty packet up to and including the full 4052 bytes; each cut gets a buffer
    // of its own length.
    for (std::size_t length = 0; length <= large.size(); ++length) {
        Bytes cut(large.begin(), large.begin() + std::ptrdiff_t(length));
        const std::vector<Bytes> segments = splitAll(header, cut);
        for (const Bytes& s : segments)
            QVERIFY(s.size() <= 20 + 32 + 1000);
        accepted += segments.empty() ? 0 : 1;
    }
    // The IP total length still says 4052 in every cut that keeps that field, so a shorter cut
    // falls short of its own header.
    QCOMPARE(accepted, std::size_t(1)); // only the whole packet adds up
}

void TestTunOffload::coalesce_data() {
    // Each case: the packets as a list of "flow:sequence-offset:payload:flags" (flags: a ACK,
    // p PSH, f FIN, s SYN, r RST, c a bad checksum, o IP options, u UDP, k another ACK number),
    // and the writes expected as the number of packets in each.
    QTest::addColumn<QString>("packets");
    QTest::addColumn<QString>("writes");
    QTest::newRow("one flow in order") << "0:0:1000:a 0:1000:1000:a 0:2000:1000:a 0:3000:1000:a"
                                       << "4";
    QTest::newRow("a short last segment") << "0:0:1000:a 0:1000:1000:a 0:2000:300:a"
                                          << "3";
    // Segments cut from one packet share one size, with a smaller one allowed at the end. The
    // 300-byte segment therefore closes the first write, and the two behind it form another.
    QTest::newRow("a short segment ends the merge")
        << "0:0:1000:a 0:1000:300:a 0:1300:1000:a 0:2300:1000:a"
        << "2 2";
    QTest::newRow("a longer segment starts anew") << "0:0:500:a 0:500:1000:a 0:1500:1000:a"
                                                  << "1 2";
    // The packet with PSH still joins, as the last of its write, because a split keeps PSH on the
    // last segment alone.
    QTest::newRow("PSH ends the merge") << "0:0:1000:a 0:1000:1000:ap 0:2000:1000:a 0:3000:1000:a"
                                        << "2 2";
    QTest::newRow("a gap in the sequence") << "0:0:1000:a 0:1000:1000:a 0:3000:1000:a"
                                           << "2 1";
    // A write takes the place of its flow's first packet, so flow 0 comes out first with three
    // packets and flow 1 after it with two.
    QTest::newRow("two flows interleaved")
        << "0:0:1000:a 1:0:1000:a 0:1000:1000:a 1:1000:1000:a 0:2000:1000:a"
        << "3 2";
    QTest::newRow("another acknowledgement") << "0:0:1000:a 0:1000:1000:ak"
                                             << "1 1";
    QTest::newRow("FIN is written alone") << "0:0:1000:a 0:1000:1000:af 0:2000:1000:a"
                                          << "1 1 1";
    QTest::newRow("SYN and RST are written alone") << "0:0:1000:s 0:1000:1000:r"
                                                   << "1 1";
    // The third packet must not join the first, although both are sound: that would move data of
    // the flow ahead of the packet between them.
    QTest::newRow("a bad checksum is written alone, in its place")
        << "0:0:1000:a 0:1000:1000:ac 0:2000:1000:a"
        << "1 1 1";
    QTest::newRow("IP options are written alone") << "0:0:1000:ao 0:1000:1000:ao"
                                                  << "1 1";
    QTest::newRow("UDP between the segments of a flow") << "0:0:1000:a 1:0:1000:u 0:1000:1000:a"
                                                        << "2 1";
    // 50 * 1400 = 70000 bytes do not fit in one IPv4 packet. The exact cut is left open:
    // coalesce() looks at the ending ":split" and asks for more than one write.
    QTest::newRow("no more than 64 KiB in one") << [] {
        QString list;
        for (int i = 0; i < 50; ++i)
            list += QStringLiteral("0:%1:1400:a ").arg(i * 1400);
        // A space left at the end would give an empty item when the list is split, and its missing
        // fields would be read.
        return list.trimmed();
    }() << "50:split";
    QTest::newRow("pure acknowledgements") << "0:0:0:a 0:0:0:a"
                                           << "1 1";
}

void TestTunOffload::coalesce() {
    QFETCH(QString, packets);
    QFETCH(QString, writes);
    std::vector<Bytes> input;
    for (const QString& item : packets.split(u' ')) {
        const QStringList f = item.split(u':');
        Shape shape;
        // The flow number moves the source port: flow 0 uses 41000 and flow 1 uses 41001.
        shape.sourcePort = std::uint16_t(41000 + f[0].toInt());
        shape.sequence = 5000 + f[1].toUInt();
        const QString flags = f[3];
        // Clears the ACK that Shape sets by default. The letters o, u, k and c add no flag in the
        // loop and are handled after it.
        shape.flags = 0;
        for (const QChar c : flags) {
            shape.flags |= c == u'a'   ? Ack
                           : c == u'p' ? Psh
                           : c == u'f' ? Fin
                           : c == u's' ? Syn
                           : c == u'r' ? Rst
                                       : 0;
        }
        if (flags.contains(u'o'))
            shape.ipOptions = 4;
        if (flags.contains(u'u'))
            shape.protocol = 17;
        if (flags.contains(u'k'))
            shape.acknowledgement += 1000;
        shape.identification = std::uint16_t(input.size());
        Bytes p = makePacket(shape, f[2].toUInt(), f[1].toUInt());
        // Flips the last byte after makePacket has filled in the checksums, so the stored checksum
        // no longer fits the data.
        if (flags.contains(u'c'))
            p[p.size() - 1] ^= 0xFF;
        input.push_back(std::move(p));
    }
    // The leading :: is needed because this member function has the same name and would hide the
    // helper.
    const auto out = ::coalesce(input);

    // Every write cut back into packets gives the input again, flow by flow in order, and a
    // packet that was not merged comes out byte for byte as it went in.
    std::map<QString, std::vector<Bytes>> sent, received;
    for (const Bytes& p : input)
        sent[flowOf(p)].push_back(p);
    QStringList counts;
    std::size_t largest = 0;
    // Copied on purpose: splitAll takes a packet it may change, and `out` is const.
    for (auto [header, packet] : out) {
        largest = std::max(largest, packet.size());
        if (header.gsoType == VnetGsoNone) {
            // No flags means no checksum left to finish, so the packet with a bad checksum stays
            // bad and its receiver can still reject it.
            QCOMPARE(int(header.flags), 0);
            counts << QStringLiteral("1");
            received[flowOf(packet)].push_back(packet);
            continue;
        }
        QCOMPARE(int(header.gsoType), int(VnetGsoTcp4));
        QCOMPARE(ipResidue(packet), std::uint16_t(0));
        QVERIFY(packet.size() <= 65535);
        const std::vector<Bytes> segments = splitAll(header, packet);
        // The number of segments a write cuts into is the number of packets merged into it, which
        // is compared with the expected list below.
        counts << QString::number(segments.size());
        for (const Bytes& s : segments)
            received[flowOf(s)].push_back(s);
    }
    if (writes.endsWith(QStringLiteral(":split"))) {
        QVERIFY(counts.size() > 1);
        QVERIFY(largest <= 65535);
    } else {
        QCOMPARE(counts.join(u' '), writes);
    }
    // Compared before the lookups below, because received[flow] would add an empty entry for a
    // missing flow.
    QCOMPARE(received.size(), sent.size());
    for (const auto& [flow, list] : sent) {
        const auto& got = received[flow];
        QCOMPARE(got.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Merged and cut again, identification numbers count up from the first segment's;
            // everything else is as sent.
            Bytes want = list[i], have = got[i];
            // Byte 4 is the identification, and byte 10 the IP header checksum, which changes with
            // it. The transport checksum stays in the comparison, so the split must compute the
            // very value that was sent.
            put16(want, 4, 0);
            put16(have, 4, 0);
            put16(want, 10, 0);
            put16(have, 10, 0);
            QVERIFY2(want == have,
                     qPrintable(QStringLiteral("flow %1, packet %2").arg(flow).arg(i)));
        }
    }
}

void TestTunOffload::mergedPacketIsSoundAndSplitsBack() {
    // A large packet cut into segments, the segments merged again: the merged packet is the
    // large one, its checksum left for the kernel as the header says.
    Shape shape;
    shape.flags = Ack | Psh;
    // 20 full segments of 1348 bytes and one of 500 make the 21 expected below. PSH ends up on the
    // last, so it does not break the merge early.
    const Bytes original = makePacket(shape, 20 * 1348 + 500);
    Bytes large = asKernelLeavesIt(original);
    // The checksum flag is not set here, yet the merge into one write needs segments with right
    // checksums, so the split has to write them for TCP segmentation in any case.
    VnetHeader split;
    split.gsoType = VnetGsoTcp4;
    split.gsoSize = 1348;
    const std::vector<Bytes> segments = splitAll(split, large);
    QCOMPARE(segments.size(), std::size_t(21));
    const auto out = ::coalesce(segments);
    QCOMPARE(out.size(), std::size_t(1));
    auto [header, merged] = out[0];
    QCOMPARE(int(header.flags), int(VnetNeedsChecksum));
    QCOMPARE(int(header.gsoType), int(VnetGsoTcp4));
    QCOMPARE(int(header.gsoSize), 1348);
    QCOMPARE(int(header.headerLength), 20 + 32);
    QCOMPARE(int(header.checksumStart), 20);
    QCOMPARE(int(header.checksumOffset), 16);
    QCOMPARE(merged.size(), original.size());
    QCOMPARE(ipResidue(merged), std::uint16_t(0));
    // Finished as the kernel would: the sum from checksumStart on, with the field as it came.
    put16(merged, 36,
          std::uint16_t(internetChecksum(ByteView(merged).subspan(header.checksumStart))));
    // Byte 36 is the TCP checksum field. The sum from checksumStart leaves out the addresses,
    // protocol and length, so this is zero only if the coalescer had put the pseudo-header's sum
    // into the field.
    QCOMPARE(transportResidue(merged), std::uint16_t(0));
    Bytes want = original;
    // Both checksums were tested above and the merged one was finished by this test, so they are
    // blanked. The identification is still compared: the merged packet must carry the first
    // segment's, which is the original's.
    put16(want, 10, 0);
    put16(merged, 10, 0);
    put16(want, 36, 0);
    put16(merged, 36, 0);
    QVERIFY(merged == want);
}

void TestTunOffload::queueIsBounded() {
    TcpCoalescer coalescer(3);
    const Bytes p = makePacket(Shape{}, 100);
    QVERIFY(coalescer.add(p));
    QVERIFY(coalescer.add(p));
    QVERIFY(coalescer.add(p));
    // A full queue refuses the packet and keeps what it holds, so the caller has to drain before
    // adding again.
    QVERIFY(!coalescer.add(p));
    QCOMPARE(coalescer.size(), std::size_t(3));
    int writes = 0;
    coalescer.drain([&](std::span<const ByteView>) { ++writes; });
    QCOMPARE(writes, 3); // the same sequence number thrice: no merging
    QVERIFY(coalescer.empty());
    // Draining frees the capacity, so the same coalescer can be filled again.
    QVERIFY(coalescer.add(p));
}

// Creates no application object; none of these tests needs an event loop.
QTEST_APPLESS_MAIN(TestTunOffload)
#include "tst_tun_offload.moc"
