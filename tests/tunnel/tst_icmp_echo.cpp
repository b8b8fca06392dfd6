/*
 * Checks the Internet checksum and the answer to a ping on hand-built IPv4 packets. echoRequest
 * makes one request with both checksums filled in. The reply test passes it to icmpEchoReply
 * unchanged, while the data-driven test starts from the same packet, alters or cuts it, and
 * expects no reply. Everything happens in memory, with no socket involved.
 */
#include "tunnel/io/icmp_echo.h"
#include "tunnel_test_util.h"

#include <QTest>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

namespace {
constexpr Ipv4 gateway = 0xAC1F0001; // 172.31.0.1
constexpr Ipv4 caller = 0xAC1F0007;  // 172.31.0.7

// An echo request from 172.31.0.7 to 172.31.0.1 with both checksums right, and four bytes of
// data: the shape a ping through the tunnel has.
Bytes echoRequest(Ipv4 to = gateway) {
    Bytes packet = hex("45000020 1c46 4000 4001 0000 ac1f0007 00000000"
                       "0800 0000 1234 0001 61626364");
    for (int i = 0; i < 4; ++i)
        packet[16 + std::size_t(i)] = std::uint8_t(to >> (24 - 8 * i));
    // Both checksum fields are zero in the template and must stay so while they are summed, and
    // the address has to be in place first because the header sum covers bytes 16 to 19.
    const std::uint16_t ip = internetChecksum(ByteView(packet).first(20));
    packet[10] = std::uint8_t(ip >> 8);
    packet[11] = std::uint8_t(ip);
    const std::uint16_t icmp = internetChecksum(ByteView(packet).subspan(20));
    packet[22] = std::uint8_t(icmp >> 8);
    packet[23] = std::uint8_t(icmp);
    return packet;
}
} // namespace

class TestIcmpEcho : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void checksumOfTheRfcExample();
    void replyMirrorsTheRequest();
    void otherPacketsGetNoReply_data();
    void otherPacketsGetNoReply();
};

void TestIcmpEcho::checksumOfTheRfcExample() {
    // RFC 1071 section 3: the sum of 0001 f203 f4f5 f6f7 is ddf2, so the checksum is 220d.
    QCOMPARE(internetChecksum(hex("0001f203f4f5f6f7")), std::uint16_t(0x220d));
    // An odd length is padded with a zero byte.
    QCOMPARE(internetChecksum(hex("01")), std::uint16_t(0xfeff));
}

void TestIcmpEcho::replyMirrorsTheRequest() {
    const Bytes request = echoRequest();
    const auto reply = icmpEchoReply(request, gateway);
    QVERIFY(reply);
    QCOMPARE(reply->size(), request.size());
    QCOMPARE(hexOf(ByteView(*reply).subspan(12, 4)), QByteArray("ac1f0001"));
    QCOMPARE(hexOf(ByteView(*reply).subspan(16, 4)), QByteArray("ac1f0007"));
    QCOMPARE(int((*reply)[20]), 0); // echo reply
    // Identifier, sequence number and data, from offset 24 on, come back untouched so the sender
    // can match the reply.
    QCOMPARE(hexOf(ByteView(*reply).subspan(24)), hexOf(ByteView(request).subspan(24)));
    // Summing a block that already holds its right checksum gives ffff, whose complement is 0.
    QCOMPARE(internetChecksum(ByteView(*reply).first(20)), std::uint16_t(0));
    QCOMPARE(internetChecksum(ByteView(*reply).subspan(20)), std::uint16_t(0));
}

void TestIcmpEcho::otherPacketsGetNoReply_data() {
    QTest::addColumn<QByteArray>("packet");
    const auto row = [](const char* name, Bytes packet) {
        QTest::newRow(name) << tunneltest::qbytes(packet);
    };
    row("to another address", echoRequest(caller));
    Bytes reply = echoRequest();
    reply[20] = 0;
    row("an echo reply", reply);
    Bytes udp = echoRequest();
    udp[9] = 17;
    row("not ICMP", udp);
    Bytes damaged = echoRequest();
    // Byte 27 is the low byte of the ICMP sequence number, outside the 20-byte IP header, so the
    // header checksum still holds.
    damaged[27] ^= 1;
    row("ICMP checksum wrong", damaged);
    Bytes badHeader = echoRequest();
    badHeader[8] ^= 1;
    row("header checksum wrong", badHeader);
    Bytes fragment = echoRequest();
    fragment[6] = 0x20;
    row("a fragment", fragment);
    const Bytes whole = echoRequest();
    // The header still announces 0x20, that is 32 bytes, but only 24 are left.
    row("truncated", Bytes(whole.begin(), whole.begin() + 24));
    Bytes ipv6 = echoRequest();
    ipv6[0] = 0x60;
    row("IPv6", ipv6);
    row("empty", Bytes{});
}

void TestIcmpEcho::otherPacketsGetNoReply() {
    QFETCH(QByteArray, packet);
    QVERIFY(!icmpEchoReply(tunneltest::bytes(packet), gateway));
}

QTEST_GUILESS_MAIN(TestIcmpEcho)
#include "tst_icmp_echo.moc"
