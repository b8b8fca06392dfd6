// The packet path's in-place framing against the codecs it stands in for: whatever a layer puts
// in front of a packet in its headroom must be byte for byte what the encoder of the same layer
// makes, so the wire does not change; and the batched socket calls must deliver each datagram
// as it was queued, with its own boundaries, over a real loopback socket.
#include "tunnel/crypto/mppe.h"
#include "tunnel/io/datagram_batch.h"
#include "tunnel/io/udp_socket.h"
#include "tunnel/l2tp/l2tp_header.h"
#include "tunnel/ppp/ppp_frame.h"
#include "tunnel/pptp/gre.h"
#include "tunnel_test_util.h"

#include <QTest>
#include <arpa/inet.h>
#include <nettle/arcfour.h>
#include <poll.h>
#include <sys/socket.h>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

namespace {

Bytes sample(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

MppeStartKey key(std::uint8_t seed) {
    MppeStartKey start{};
    for (std::size_t i = 0; i < start.size(); ++i)
        start[i] = static_cast<std::uint8_t>(seed * 31 + i);
    return start;
}

bool waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 2000) == 1;
}

} // namespace

class TestPacketPath : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pppHeaderInPlaceIsTheEncodedFrame_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<bool>("addressAndControl");
        QTest::addColumn<bool>("compressProtocol");
        QTest::newRow("IPv4, full") << int(ppp::Ipv4) << true << false;
        QTest::newRow("IPv4, ACFC") << int(ppp::Ipv4) << false << false;
        QTest::newRow("IPv4, ACFC and PFC") << int(ppp::Ipv4) << false << true;
        QTest::newRow("MPPE, PFC") << int(ppp::CompressedDatagram) << true << true;
        QTest::newRow("IPCP, PFC does not apply") << int(ppp::Ipcp) << false << true;
        QTest::newRow("LCP always in full") << int(ppp::Lcp) << false << true;
    }
    void pppHeaderInPlaceIsTheEncodedFrame() {
        QFETCH(int, protocol);
        QFETCH(bool, addressAndControl);
        QFETCH(bool, compressProtocol);
        const PppFraming framing{addressAndControl, compressProtocol};
        const Bytes payload = sample(40, 3);
        OwnedPacketBuffer owned;
        PacketBuffer& buffer = owned.buffer();
        QVERIFY(buffer.assign(payload));
        QVERIFY(prependPppHeader(buffer, static_cast<std::uint16_t>(protocol), framing));
        QCOMPARE(hexOf(buffer.view()),
                 hexOf(encodePppFrame(static_cast<std::uint16_t>(protocol), payload, framing)));
    }

    void l2tpDataInPlaceIsTheEncodedMessage_data() {
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<int>("size");
        QTest::newRow("with length") << true << 1400;
        QTest::newRow("without length") << false << 1400;
        QTest::newRow("empty frame") << true << 0;
    }
    void l2tpDataInPlaceIsTheEncodedMessage() {
        QFETCH(bool, withLength);
        QFETCH(int, size);
        const Bytes frame = sample(static_cast<std::size_t>(size), 9);
        OwnedPacketBuffer owned;
        PacketBuffer& buffer = owned.buffer();
        QVERIFY(buffer.assign(frame));
        QVERIFY(prependL2tpData(buffer, 0x1234, 0xabcd, withLength));
        QCOMPARE(hexOf(buffer.view()), hexOf(encodeL2tpData(0x1234, 0xabcd, frame, withLength)));
        const auto decoded = decodeL2tp(buffer.view());
        QVERIFY(decoded.ok());
        QCOMPARE(hexOf(decoded->payload), hexOf(frame));
    }

    void greInPlaceIsTheEncodedPacket_data() {
        QTest::addColumn<bool>("withAck");
        QTest::newRow("sequence only") << false;
        QTest::newRow("sequence and acknowledgement") << true;
    }
    void greInPlaceIsTheEncodedPacket() {
        QFETCH(bool, withAck);
        // Two channels in the same state: one frames in place, the other encodes; they must
        // number, acknowledge and write alike.
        GreChannel inPlace(0x4242);
        GreChannel encoding(0x4242);
        if (withAck) {
            GrePacket fromPeer;
            fromPeer.header.callId = 7;
            fromPeer.header.sequence = 41;
            const Bytes payload = sample(10, 1);
            fromPeer.payload = payload;
            QVERIFY(inPlace.receive(TimePoint{}, fromPeer));
            QVERIFY(encoding.receive(TimePoint{}, fromPeer));
        }
        for (int i = 0; i < 3; ++i) {
            const Bytes frame = sample(100 + static_cast<std::size_t>(i), 5);
            OwnedPacketBuffer owned;
            QVERIFY(owned.buffer().assign(frame));
            QVERIFY(inPlace.send(owned.buffer()));
            QCOMPARE(hexOf(owned.buffer().view()), hexOf(encoding.send(frame)));
        }
    }

    void framingWithoutHeadroomFailsAndChangesNothing() {
        // A buffer whose headroom is used up: each layer refuses, and GRE keeps its numbering.
        std::array<std::uint8_t, 80> memory{};
        PacketBuffer tight(memory.data(), memory.size());
        QVERIFY(tight.assign(sample(4, 2)));
        QVERIFY(tight.prepend(tight.headroom()) != nullptr);
        const QByteArray before = hexOf(tight.view());
        QVERIFY(!prependPppHeader(tight, ppp::Ipv4));
        QVERIFY(!prependL2tpData(tight, 1, 2, true));
        GreChannel channel(9);
        QVERIFY(!channel.send(tight));
        QCOMPARE(hexOf(tight.view()), before);
        MppeEncoder encoder(key(1), {MppeStrength::Bits128, false});
        QVERIFY(!encoder.encrypt(ppp::Ipv4, tight));
        QCOMPARE(encoder.coherencyCount(), std::uint16_t(mppe::CoherencyMask));
        // The next packet is the first one numbered.
        const Bytes framed = channel.send(sample(4, 2));
        const auto decoded = decodeGre(framed);
        QVERIFY(decoded.ok());
        QCOMPARE(*decoded->header.sequence, std::uint32_t(0));
    }

    void mppeInPlaceIsTheEncryptedPacket_data() {
        QTest::addColumn<bool>("stateless");
        QTest::addColumn<bool>("bits40");
        QTest::newRow("stateless 128") << true << false;
        QTest::newRow("stateful 128") << false << false;
        QTest::newRow("stateless 40") << true << true;
        QTest::newRow("stateful 40") << false << true;
    }
    void mppeInPlaceIsTheEncryptedPacket() {
        QFETCH(bool, stateless);
        QFETCH(bool, bits40);
        const MppeOptions options{bits40 ? MppeStrength::Bits40 : MppeStrength::Bits128, stateless};
        MppeEncoder inPlace(key(3), options);
        MppeEncoder encoding(key(3), options);
        MppeDecoder intoSpace(key(3), options);
        MppeDecoder allocating(key(3), options);
        Bytes space(2000);
        // Past a flag packet (count 0xFF), where stateful mode changes its key too.
        for (int i = 0; i < 300; ++i) {
            const Bytes payload =
                sample(60 + static_cast<std::size_t>(i % 7), static_cast<std::uint8_t>(i));
            OwnedPacketBuffer owned(PacketBuffer::Headroom + 256);
            QVERIFY(owned.buffer().assign(payload));
            QVERIFY(inPlace.encrypt(ppp::Ipv4, owned.buffer()));
            const Bytes expected = encoding.encrypt(ppp::Ipv4, payload);
            QCOMPARE(hexOf(owned.buffer().view()), hexOf(expected));
            const MppeDecryptedView clear = intoSpace.decryptInto(expected, space);
            const MppeDecrypted reference = allocating.decrypt(expected);
            QCOMPARE(int(clear.status), int(MppeDecrypted::Ok));
            QCOMPARE(int(reference.status), int(MppeDecrypted::Ok));
            QCOMPARE(clear.protocol, ppp::Ipv4);
            QCOMPARE(hexOf(clear.payload), hexOf(payload));
            QCOMPARE(hexOf(reference.payload), hexOf(payload));
        }
    }

    // Rc4 schedules MPPE's power-of-two keys itself: the key stream must be nettle's for every
    // length, those and the others.
    void rc4KeyScheduleIsNettles() {
        for (std::size_t length = 1; length <= 256; ++length) {
            const Bytes keyBytes = sample(length, static_cast<std::uint8_t>(length * 13));
            Rc4 ours;
            ours.setKey(keyBytes);
            arcfour_ctx reference;
            arcfour_set_key(&reference, keyBytes.size(), keyBytes.data());
            Bytes stream(64);
            Bytes expected(64);
            ours.crypt(stream);
            arcfour_crypt(&reference, expected.size(), expected.data(), expected.data());
            QCOMPARE(hexOf(stream), hexOf(expected));
        }
    }

    void decryptIntoTooSmallASpaceIsDropped() {
        MppeEncoder encoder(key(4), {});
        MppeDecoder decoder(key(4), {});
        const Bytes packet = encoder.encrypt(ppp::Ipv4, sample(100, 1));
        Bytes space(packet.size() - 1);
        QCOMPARE(int(decoder.decryptInto(packet, space).status), int(MppeDecrypted::Dropped));
    }

    // Real UDP on loopback: what a batch sends, segmented or not, arrives as the datagrams it
    // queued, each whole and in order, whether the receiver reads them one by one or
    // coalesced and split again.
    void batchDeliversEachDatagramWhole_data() {
        QTest::addColumn<bool>("segmenting");
        QTest::addColumn<bool>("coalescing");
        QTest::newRow("one message each, plain receive") << false << false;
        QTest::newRow("segmented, plain receive") << true << false;
        QTest::newRow("segmented, coalesced receive") << true << true;
    }
    void batchDeliversEachDatagramWhole() {
        QFETCH(bool, segmenting);
        QFETCH(bool, coalescing);
        UdpAddress loopback;
        loopback.address.sin_family = AF_INET;
        loopback.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto receiver = UdpSocket::bindTo(loopback);
        QVERIFY(receiver);
        UdpAddress target = loopback;
        target.address.sin_port = htons(receiver->localPort());
        auto sender = UdpSocket::connectTo(target);
        QVERIFY(sender);
        if (coalescing && !DatagramReceiver::enableCoalescing(receiver->fd()))
            QSKIP("this kernel does not coalesce UDP (UDP_GRO)");

        DatagramBatch batch(8);
        batch.setSocket(sender->fd(), true);
        batch.setSegmenting(segmenting);
        // Equal sizes, then a shorter one that ends the run, then more than one batch's slots:
        // the batch sends itself when full.
        std::vector<Bytes> sent;
        for (int i = 0; i < 13; ++i) {
            const std::size_t size = i == 5 ? 300 : (i < 9 ? 1200 : 800);
            sent.push_back(sample(size, static_cast<std::uint8_t>(i)));
            PacketBuffer& slot = batch.next();
            QVERIFY(slot.assign(sent.back()));
            batch.queue(slot, nullptr);
        }
        // A packet from elsewhere is copied in.
        OwnedPacketBuffer outside;
        sent.push_back(sample(64, 99));
        QVERIFY(outside.buffer().assign(sent.back()));
        batch.queue(outside.buffer(), nullptr);
        batch.flush();
        QCOMPARE(batch.queued(), std::size_t(0));

        std::vector<QByteArray> got;
        DatagramReceiver datagrams(4);
        while (got.size() < sent.size() && waitReadable(receiver->fd())) {
            if (datagrams.receive(receiver->fd()) == 0)
                break;
            datagrams.forEach(
                [&got](ByteView datagram, const sockaddr_in&) { got.push_back(hexOf(datagram)); });
        }
        QCOMPARE(got.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i)
            QCOMPARE(got[i], hexOf(sent[i]));
    }
};

QTEST_APPLESS_MAIN(TestPacketPath)
#include "tst_packet_path.moc"
