// The MSS clamp on real packet bytes, and the tunnel MTU each carrier leaves room for.

#include "tunnel/ppp/link_mtu.h"
#include "tunnel/ppp/mss_clamp.h"
#include "tunnel_test_util.h"

#include <QTest>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

namespace {

// The TCP checksum as a receiver verifies it, computed from scratch over the pseudo-header
// and the segment: zero when the packet is sound.
std::uint16_t tcpChecksumResidue(const Bytes& packet) {
    // The low nibble of the first byte counts 32-bit words, so 0x45 gives 20 bytes and 0x46 gives
    // 24. There are no bounds checks here, so the caller must pass a whole IPv4 packet.
    const std::size_t ipHeader = std::size_t(packet[0] & 0x0f) * 4;
    // The IP total length, not the buffer size, ends the sum, so padding behind the packet stays
    // out of the checksum.
    const std::size_t total = readU16(&packet[2]);
    std::uint32_t sum = 0;
    // Bytes 12 to 19 are the source and destination addresses, the first part of the
    // pseudo-header.
    for (std::size_t i = 12; i < 20; i += 2)
        sum += readU16(&packet[i]);
    // The pseudo-header ends with the protocol number, 6 for TCP, and the segment length. For the
    // 60-byte SYN below that adds 6 + 40 = 46.
    sum += 6 + std::uint32_t(total - ipHeader);
    // The stored checksum is summed along with the rest. An odd last byte counts as the high half
    // of a word padded with zero.
    for (std::size_t i = ipHeader; i < total; i += 2)
        sum += i + 1 < total ? readU16(&packet[i]) : std::uint32_t(packet[i]) << 8;
    // Carries are folded back in until the sum fits 16 bits, as one's complement addition
    // requires.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    // A sound packet sums to 0xffff with its own checksum included, so the complement is zero.
    return static_cast<std::uint16_t>(~sum);
}

// Packets as a Linux host sends them (addresses 10.0.0.1 and 192.0.2.80, checksums right).
const char* const syn = "4500003c1c464000400652250a000001c0000250a2f400501b3f5c0100000000a002faf0"
                        "c2380000020405b40402080a0019a3e70000000001030307";
const char* const synAck = "450000341c4640004006522dc00002500a0000010050a2f41b3f5c011b3f5c028012"
                           "faf015f90000020405b40101040201030307";

} // namespace

// Qt Test runs the private slots as tests and calls each slot once per row of the slot with the
// same name plus _data.
class TestMssClamp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clamp_data();
    void clamp();
    void everyTruncationIsLeftAlone();
    void tunnelMtu_data();
    void tunnelMtu();
};

void TestMssClamp::clamp_data() {
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("clampedTo"); // 0: the packet must pass unchanged
    QTest::newRow("SYN with MSS 1460") << QByteArray(syn) << 1420 << 1420;
    QTest::newRow("SYN with MSS 1460, MPPE limit") << QByteArray(syn) << 1416 << 1416;
    QTest::newRow("SYN-ACK with MSS 1460") << QByteArray(synAck) << 1420 << 1420;
    // The options start with a NOP, so the MSS value 0x2300 (8960) sits at bytes 23 and 24 of the
    // segment. It straddles two checksum words, and a checksum update that treats it as one
    // aligned word would come out wrong.
    QTest::newRow("MSS on an odd byte behind a NOP")
        << QByteArray("450000301c464000400652310a000001c0000250a2f400501b3f5c01000000007002faf0"
                      "a7ec00000102042300010101")
        << 1420 << 1420;
    // The first byte 0x46 puts the TCP header at byte 24, so a fixed offset of 20 would read the
    // IP options as ports.
    QTest::newRow("SYN behind IP options")
        << QByteArray("460000301c4640004006bd2c0a000001c000025094040000a2f400501b3f5c0100000000"
                      "6002faf0b65f0000020405b4")
        << 1420 << 1420;
    QTest::newRow("padding past the total length")
        << QByteArray(syn) + "00000000000000000000" << 1420 << 1420;
    // The MSS is 0x0564, or 1380. A clamp may only lower the value, never raise it to the limit.
    QTest::newRow("MSS already below the limit")
        << QByteArray("450000301c464000400652310a000001c0000250a2f400501b3f5c01000000007002faf0"
                      "a1a800000204056401010402")
        << 1420 << 0;
    // 1460 is not above 1460: the comparison is strict.
    QTest::newRow("MSS exactly the limit") << QByteArray(syn) << 1460 << 0;
    QTest::newRow("SYN without an MSS option")
        << QByteArray("450000381c464000400652290a000001c0000250a2f400501b3f5c01000000009002faf0"
                      "d9f400000402080a0019a3e70000000001030307")
        << 1420 << 0;
    // The flags byte is 0x10, ACK alone. The MSS bytes are present all the same, so only the
    // missing SYN flag keeps the packet unchanged.
    QTest::newRow("not a SYN")
        << QByteArray("4500002c1c464000400652350a000001c0000250a2f400501b3f5c01000000056010faf0"
                      "b64c0000020405b4")
        << 1420 << 0;
    // The fragment field 0x2000 is More Fragments with offset zero: the TCP header is there, but
    // the segment is not complete.
    QTest::newRow("first fragment")
        << QByteArray("4500002c1c462000400672350a000001c0000250a2f400501b3f5c01000000006002faf0"
                      "b65f0000020405b4")
        << 1420 << 0;
    // Fragment offset 1 means the payload starts 8 bytes into the original one, so what looks like
    // a TCP header is plain data.
    QTest::newRow("later fragment")
        << QByteArray("4500002c1c460010400692250a000001c0000250a2f400501b3f5c01000000006002faf0"
                      "b65f0000020405b4")
        << 1420 << 0;
    QTest::newRow("UDP carrying the same bytes")
        << QByteArray("450000241c464000401152320a000001c0000250a2f4003500100000020405b400000000")
        << 1420 << 0;
    // Option kind 0 ends the list, so the MSS bytes after it are padding and must not be taken for
    // an option.
    QTest::newRow("end of options before the MSS")
        << QByteArray("450000301c464000400652310a000001c0000250a2f400501b3f5c01000000007002faf0"
                      "a65b000000000000020405b4")
        << 1420 << 0;
    QTest::newRow("MSS option of length 3")
        << QByteArray("450000301c464000400652310a000001c0000250a2f400501b3f5c01000000007002faf0"
                      "a45a0000020305b401010101")
        << 1420 << 0;
    // A walk that advances by the length byte would stand still on 08 00. One that skipped two
    // bytes instead would reach 02 04 ff ff and clamp an MSS of 65535.
    QTest::newRow("option of length 0 before the MSS")
        << QByteArray("450000301c464000400652310a000001c0000250a2f400501b3f5c01000000007002faf0"
                      "a30e0000080001010204ffff")
        << 1420 << 0;
    // The data offset gives a 24-byte header. The second option starts at byte 22 of the segment
    // and claims 6 bytes, which would end at 28, past both the header and the 26-byte segment.
    QTest::newRow("option running past the header")
        << QByteArray("4500002e1c464000400652330a000001c0000250a2f400501b3f5c01000000006002faf0"
                      "ac090000080208060204")
        << 1420 << 0;
    QByteArray shortIhl = QByteArray(syn);
    // The first byte becomes 0x44, a header of 4 words or 16 bytes.
    shortIhl[1] = '4';
    QTest::newRow("IP header length below 20") << shortIhl << 1420 << 0;
    QByteArray longTotal = QByteArray(syn);
    // Hex digits 4 to 7 are the total length: 64 is claimed while the buffer holds 60 bytes.
    longTotal.replace(4, 4, "0040");
    QTest::newRow("total length past the buffer") << longTotal << 1420 << 0;
    QByteArray shortTcp = QByteArray(syn);
    // Hex digit 64 is byte 32, the TCP data offset. 0x40 means 16 bytes, and 0xf0 in the next row
    // means 60 where the segment has 40.
    shortTcp.replace(64, 2, "40");
    QTest::newRow("TCP data offset below 20") << shortTcp << 1420 << 0;
    QByteArray longTcp = QByteArray(syn);
    longTcp.replace(64, 2, "f0");
    QTest::newRow("TCP data offset past the segment") << longTcp << 1420 << 0;
    QTest::newRow("IPv6 SYN")
        << QByteArray("600000000018064020010db800000000000000000000000120010db800000000000000000"
                      "0000002a2f4005000000001000000006002faf09e8f0000020405a0")
        << 1220 << 0;
    QTest::newRow("empty") << QByteArray() << 1420 << 0;
}

void TestMssClamp::clamp() {
    QFETCH(QByteArray, packet);
    QFETCH(int, limit);
    QFETCH(int, clampedTo);
    const Bytes before = hex(packet.constData());
    Bytes after = before;
    // The search has to run before the clamp, which rewrites the same buffer.
    const bool found = mssAbove(after, static_cast<std::uint16_t>(limit)).has_value();
    const bool changed = clampMss(after, static_cast<std::uint16_t>(limit));
    QCOMPARE(changed, clampedTo != 0);
    QCOMPARE(found, changed);
    if (clampedTo == 0) {
        QCOMPARE(hexOf(after), hexOf(before));
        return;
    }
    // The input is checked too, since a row with a wrong checksum would prove nothing about the
    // output.
    QCOMPARE(tcpChecksumResidue(before), std::uint16_t(0));
    QCOMPARE(tcpChecksumResidue(after), std::uint16_t(0));
    // Only the option's value and the checksum moved.
    int differing = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        differing += before[i] != after[i];
    // One or two bytes of the MSS and one or two of the checksum can change. In the SYN-ACK, 05b4
    // becomes 058c and the checksum 15f9 becomes 1621, three bytes in all.
    QVERIFY(differing >= 2 && differing <= 4);
    QVERIFY(!mssAbove(after, static_cast<std::uint16_t>(limit)));
    // Nothing is above the limit any more but something is above limit - 1, so the new MSS is
    // exactly the limit.
    QVERIFY(mssAbove(after, static_cast<std::uint16_t>(limit - 1)));
    QCOMPARE(mssAbove(after, static_cast<std::uint16_t>(limit - 1))->mss,
             static_cast<std::uint16_t>(clampedTo));
}

void TestMssClamp::everyTruncationIsLeftAlone() {
    // A buffer cut anywhere disagrees with its total length: nothing is read past it, nothing
    // is changed.
    for (const char* full : {syn, synAck}) {
        const Bytes packet = hex(full);
        // The full size is left out because the whole packet, with its MSS of 1460, would rightly
        // be clamped to 1420.
        for (std::size_t size = 0; size < packet.size(); ++size) {
            Bytes cut(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size));
            const Bytes copy = cut;
            QVERIFY(!clampMss(cut, 1420));
            QCOMPARE(hexOf(cut), hexOf(copy));
        }
    }
}

void TestMssClamp::tunnelMtu_data() {
    QTest::addColumn<int>("framing");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<int>("peerMru");
    QTest::addColumn<int>("pathMtu");
    QTest::addColumn<int>("mtu");
    const int withLength = int(CarrierFraming::L2tpWithLength);
    const int withoutLength = int(CarrierFraming::L2tpWithoutLength);
    const int pptp = int(CarrierFraming::PptpGre);
    // L2TP: IP 20, UDP 8, L2TP 8 (6 without the length), PPP FF 03 and protocol 4.
    QTest::newRow("L2TP on Ethernet") << withLength << false << 1500 << 1500 << 1460;
    QTest::newRow("L2TP without length field") << withoutLength << false << 1500 << 1500 << 1462;
    QTest::newRow("L2TP with MPPE") << withLength << true << 1500 << 1500 << 1456;
    // PPTP: IP 20, GRE with sequence and acknowledgement 16, PPP 4, MPPE header and protocol 4.
    QTest::newRow("PPTP on Ethernet") << pptp << false << 1500 << 1500 << 1460;
    QTest::newRow("PPTP with MPPE") << pptp << true << 1500 << 1500 << 1456;
    // The path would allow 1500 - 40 = 1460, but the peer takes no more than 1400.
    QTest::newRow("small peer MRU wins") << withLength << false << 1400 << 1500 << 1400;
    // The peer's MRU has to hold the 4 bytes of MPPE header and inner protocol as well, so 1400
    // leaves 1396. The path alone would leave 1456.
    QTest::newRow("small peer MRU with MPPE") << pptp << true << 1400 << 1500 << 1396;
    QTest::newRow("narrow path") << withLength << false << 1500 << 1280 << 1240;
    QTest::newRow("jumbo path, MRU 1500") << withLength << false << 1500 << 9000 << 1500;
    // 60 - 40 leaves 20, so the result is held at 68, the smallest MTU IPv4 permits.
    QTest::newRow("path too small for anything") << pptp << false << 1500 << 60 << 68;
}

void TestMssClamp::tunnelMtu() {
    QFETCH(int, framing);
    QFETCH(bool, encrypted);
    QFETCH(int, peerMru);
    QFETCH(int, pathMtu);
    QFETCH(int, mtu);
    const std::size_t overhead = carrierOverhead(CarrierFraming(framing), encrypted);
    // The qualified name is needed: inside this class a plain tunnelMtu finds the test slot and
    // hides the function under test.
    QCOMPARE(int(vantor::tunnel::tunnelMtu(std::uint16_t(peerMru), std::uint16_t(pathMtu), overhead,
                                           encrypted)),
             mtu);
}

QTEST_GUILESS_MAIN(TestMssClamp)
#include "tst_mss_clamp.moc"
