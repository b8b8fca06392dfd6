#include "tunnel/io/icmp_echo.h"
#include "tunnel/io/udp_echo.h"
#include "tunnel_test_util.h"

#include <QTest>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

namespace {
constexpr Ipv4 gateway = 0xAC1F0001; // 172.31.0.1
constexpr Ipv4 caller = 0xAC1F0007;  // 172.31.0.7

void putU16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = std::uint8_t(value >> 8);
    bytes[at + 1] = std::uint8_t(value);
}

// The UDP checksum of a packet with a 20-byte IP header, computed the long way round from the
// pseudo-header of RFC 768, to check the code under test against.
std::uint16_t udpChecksumOf(const Bytes& packet) {
    Bytes summed(packet.begin() + 12, packet.begin() + 20);
    const std::size_t length = packet.size() - 20;
    summed.insert(summed.end(), {0, 17, std::uint8_t(length >> 8), std::uint8_t(length)});
    summed.insert(summed.end(), packet.begin() + 20, packet.end());
    return internetChecksum(summed);
}

// A datagram from 172.31.0.7:40000 to port 7 of `to` with both checksums right and five
// bytes of data (an odd length, so the checksum's padding counts).
Bytes echoRequest(Ipv4 to = gateway, std::uint16_t sourcePort = 40000,
                  std::uint16_t destinationPort = 7) {
    Bytes packet = hex("4500 0021 1c46 4000 4011 0000 ac1f0007 00000000"
                       "0000 0000 000d 0000 68656c6c6f");
    for (int i = 0; i < 4; ++i)
        packet[16 + std::size_t(i)] = std::uint8_t(to >> (24 - 8 * i));
    putU16(packet, 20, sourcePort);
    putU16(packet, 22, destinationPort);
    putU16(packet, 10, internetChecksum(ByteView(packet).first(20)));
    putU16(packet, 26, udpChecksumOf(packet));
    return packet;
}
} // namespace

class TestUdpEcho : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replyMirrorsTheRequest_data();
    void replyMirrorsTheRequest();
    void otherPacketsGetNoReply_data();
    void otherPacketsGetNoReply();
};

void TestUdpEcho::replyMirrorsTheRequest_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("with a checksum") << tunneltest::qbytes(echoRequest());
    Bytes noChecksum = echoRequest();
    putU16(noChecksum, 26, 0);
    QTest::newRow("without a checksum (zero)") << tunneltest::qbytes(noChecksum);
    // IP options (a 24-byte header, here four NOPs) are not copied into the reply.
    Bytes withOptions = echoRequest();
    withOptions.insert(withOptions.begin() + 20, {1, 1, 1, 1});
    withOptions[0] = 0x46;
    putU16(withOptions, 2, std::uint16_t(withOptions.size()));
    putU16(withOptions, 10, 0);
    putU16(withOptions, 10, internetChecksum(ByteView(withOptions).first(24)));
    QTest::newRow("with IP options") << tunneltest::qbytes(withOptions);
    // Link-layer padding after the IP packet's own length is left behind.
    Bytes padded = echoRequest();
    padded.insert(padded.end(), {0, 0, 0});
    QTest::newRow("padded") << tunneltest::qbytes(padded);
}

void TestUdpEcho::replyMirrorsTheRequest() {
    QFETCH(QByteArray, request);
    const auto reply = udpEchoReply(tunneltest::bytes(request), gateway);
    QVERIFY(reply);
    QCOMPARE(reply->size(), std::size_t(20 + 13));
    QCOMPARE(hexOf(ByteView(*reply).first(1)), QByteArray("45"));
    QCOMPARE(int((*reply)[2] << 8 | (*reply)[3]), 33);
    QCOMPARE(int((*reply)[9]), 17);
    QCOMPARE(hexOf(ByteView(*reply).subspan(12, 4)), QByteArray("ac1f0001"));
    QCOMPARE(hexOf(ByteView(*reply).subspan(16, 4)), QByteArray("ac1f0007"));
    QCOMPARE(hexOf(ByteView(*reply).subspan(20, 4)), QByteArray("00079c40")); // 7 -> 40000
    QCOMPARE(hexOf(ByteView(*reply).subspan(24, 2)), QByteArray("000d"));
    QCOMPARE(hexOf(ByteView(*reply).subspan(28)), QByteArray("68656c6c6f"));
    QCOMPARE(internetChecksum(ByteView(*reply).first(20)), std::uint16_t(0));
    QVERIFY(((*reply)[26] | (*reply)[27]) != 0); // the reply always carries a checksum
    QCOMPARE(udpChecksumOf(*reply), std::uint16_t(0));
}

void TestUdpEcho::otherPacketsGetNoReply_data() {
    QTest::addColumn<QByteArray>("packet");
    const auto row = [](const char* name, Bytes packet) {
        QTest::newRow(name) << tunneltest::qbytes(packet);
    };
    row("to another address", echoRequest(caller));
    row("to another port", echoRequest(gateway, 40000, 9));
    row("from the echo port", echoRequest(gateway, 7, 7));
    row("from port 0", echoRequest(gateway, 0, 7));
    Bytes icmp = echoRequest();
    icmp[9] = 1;
    row("not UDP", icmp);
    Bytes damaged = echoRequest();
    damaged[30] ^= 1;
    row("UDP checksum wrong", damaged);
    Bytes badHeader = echoRequest();
    badHeader[8] ^= 1;
    row("header checksum wrong", badHeader);
    Bytes fragment = echoRequest();
    fragment[6] = 0x20;
    row("a fragment", fragment);
    Bytes longUdpLength = echoRequest();
    putU16(longUdpLength, 24, 14);
    row("UDP length past the packet", longUdpLength);
    Bytes shortUdpLength = echoRequest();
    putU16(shortUdpLength, 24, 7);
    row("UDP length below its header", shortUdpLength);
    const Bytes whole = echoRequest();
    row("truncated", Bytes(whole.begin(), whole.begin() + 26));
    Bytes ipv6 = echoRequest();
    ipv6[0] = 0x60;
    row("IPv6", ipv6);
    row("empty", Bytes{});
}

void TestUdpEcho::otherPacketsGetNoReply() {
    QFETCH(QByteArray, packet);
    QVERIFY(!udpEchoReply(tunneltest::bytes(packet), gateway));
}

QTEST_GUILESS_MAIN(TestUdpEcho)
#include "tst_udp_echo.moc"
