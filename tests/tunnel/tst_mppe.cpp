#include "tunnel/crypto/mppe.h"
#include "tunnel_test_util.h"

#include <QTest>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

namespace {

// RFC 3079 section 3.5: the MS-CHAPv2 exchange of RFC 2759 section 9.2 and the keys it gives.
const char* const password = "clientPass";
const char* const ntResponseHex = "82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF";
const char* const masterKeyHex = "FDECE3717A8C838CB388E527AE3CDD31";
// The RFC prints it as the server's send start key, which is the client's receive start key.
const char* const sendStartKey128Hex = "8B7CDC149B993A1BA118CB153F56DCCB";

MppeStartKey startKey(const char* digits) {
    const Bytes bytes = hex(digits);
    MppeStartKey key{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
    return key;
}

NtResponse rfcNtResponse() {
    const Bytes bytes = hex(ntResponseHex);
    NtResponse response{};
    std::copy_n(bytes.begin(), response.size(), response.begin());
    return response;
}

Bytes numbered(int index) {
    Bytes payload = hex("4500001c00000000400100000a0900020a090001");
    appendU32(payload, static_cast<std::uint32_t>(index));
    return payload;
}

} // namespace

class TestMppe : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rc4MatchesKnownVectors_data();
    void rc4MatchesKnownVectors();
    void keysMatchRfc3079();
    void sessionKeysMatchRfc3079_data();
    void sessionKeysMatchRfc3079();
    void knownPacketEncryptsAndDecrypts_data();
    void knownPacketEncryptsAndDecrypts();
    void bothDirectionsUseDifferentKeys();
    void lostPacketsAndResynchronisation_data();
    void lostPacketsAndResynchronisation();
    void malformedPacketsAreDropped_data();
    void malformedPacketsAreDropped();
    void statelessCountJumpsAreBounded_data();
    void statelessCountJumpsAreBounded();
    void statefulResyncIgnoresAStaleFlushedPacket();
};

void TestMppe::rc4MatchesKnownVectors_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("clear");
    QTest::addColumn<QByteArray>("cipher");
    QTest::newRow("Key") << QByteArray("Key") << QByteArray("Plaintext")
                         << QByteArray("bbf316e8d940af0ad3");
    QTest::newRow("Wiki") << QByteArray("Wiki") << QByteArray("pedia") << QByteArray("1021bf0420");
    QTest::newRow("Secret") << QByteArray("Secret") << QByteArray("Attack at dawn")
                            << QByteArray("45a01f645fc35b383552544b9bf5");
}

void TestMppe::rc4MatchesKnownVectors() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, clear);
    QFETCH(QByteArray, cipher);
    Rc4 rc4;
    rc4.setKey(tunneltest::bytes(key));
    // In two pieces: the key stream runs on across calls.
    Bytes data = tunneltest::bytes(clear);
    rc4.crypt(std::span(data).first(2));
    rc4.crypt(std::span(data).subspan(2));
    QCOMPARE(hexOf(data), cipher);
    rc4.setKey(tunneltest::bytes(key));
    rc4.crypt(data);
    QCOMPARE(tunneltest::qbytes(data), clear);
}

void TestMppe::keysMatchRfc3079() {
    const NtHash passwordHash = ntPasswordHash(password);
    QCOMPARE(hexOf(passwordHash), QByteArray("44ebba8d5312b8d611474411f56989ae"));
    QCOMPARE(hexOf(md4({passwordHash})), QByteArray("41c00c584bd2d91c4017a2a12fa59f3f"));
    const MppeMasterKey master = mppeMasterKey(passwordHash, rfcNtResponse());
    QCOMPARE(hexOf(master), hexOf(hex(masterKeyHex)));
    const MppeStartKey serverSend = mppeStartKey(master, true, true);
    QCOMPARE(hexOf(serverSend), hexOf(hex(sendStartKey128Hex)));
    // Each end's send key is the other end's receive key, and the two directions differ.
    QCOMPARE(hexOf(mppeStartKey(master, false, false)), hexOf(serverSend));
    QCOMPARE(hexOf(mppeStartKey(master, true, false)), hexOf(mppeStartKey(master, false, true)));
    QVERIFY(mppeStartKey(master, true, false) != serverSend);
}

void TestMppe::sessionKeysMatchRfc3079_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("sessionKey");
    QTest::addColumn<QByteArray>("testMessage"); // RC4 of "test message" with that key
    QTest::newRow("40-bit") << 40 << QByteArray("d1269ec49fa62e3e")
                            << QByteArray("92913791 7e5803d6 68d75898");
    QTest::newRow("128-bit") << 128 << QByteArray("405cb2247a7956e6e211007ae27b22d4")
                             << QByteArray("81848317 df688462 72fb5abe");
}

void TestMppe::sessionKeysMatchRfc3079() {
    QFETCH(int, bits);
    QFETCH(QByteArray, sessionKey);
    QFETCH(QByteArray, testMessage);
    const MppeStrength strength = bits == 40 ? MppeStrength::Bits40 : MppeStrength::Bits128;
    const MppeStartKey start = startKey(sendStartKey128Hex);
    const Bytes key = mppeInitialSessionKey(start, strength);
    QCOMPARE(hexOf(key), sessionKey);
    Rc4 rc4;
    rc4.setKey(key);
    Bytes message = tunneltest::bytes("test message");
    rc4.crypt(message);
    QCOMPARE(hexOf(message), testMessage.replace(' ', ""));
    // Each key change is SHA-1 and RC4 over the previous key; a 40-bit key keeps its prefix.
    const Bytes next = mppeNextSessionKey(start, key, strength);
    QCOMPARE(next.size(), key.size());
    QVERIFY(next != key);
    if (strength == MppeStrength::Bits40)
        QCOMPARE(hexOf(next).left(6), QByteArray("d1269e"));
}

void TestMppe::knownPacketEncryptsAndDecrypts_data() {
    // The first stateful packet (count 0, not flushed) is encrypted with the initial session
    // key, so the RFC's "test message" sample is a whole MPPE packet: header 10 00, then the
    // protocol "te" and the data "st message".
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("packet");
    QTest::newRow("40-bit") << 40 << QByteArray("1000 92913791 7e5803d6 68d75898");
    QTest::newRow("128-bit") << 128 << QByteArray("1000 81848317 df688462 72fb5abe");
}

void TestMppe::knownPacketEncryptsAndDecrypts() {
    QFETCH(int, bits);
    QFETCH(QByteArray, packet);
    const MppeOptions options{bits == 40 ? MppeStrength::Bits40 : MppeStrength::Bits128, false};
    MppeEncoder encoder(startKey(sendStartKey128Hex), options);
    const Bytes sent = encoder.encrypt(0x7465, tunneltest::bytes("st message"));
    QCOMPARE(hexOf(sent), packet.replace(' ', ""));
    MppeDecoder decoder(startKey(sendStartKey128Hex), options);
    const MppeDecrypted got = decoder.decrypt(sent);
    QCOMPARE(got.status, MppeDecrypted::Ok);
    QCOMPARE(got.protocol, std::uint16_t(0x7465));
    QCOMPARE(tunneltest::qbytes(got.payload), QByteArray("st message"));
}

void TestMppe::bothDirectionsUseDifferentKeys() {
    const MppeMasterKey master = mppeMasterKey(ntPasswordHash(password), rfcNtResponse());
    const MppeOptions options{MppeStrength::Bits128, true};
    MppeEncoder client(mppeStartKey(master, true, false), options);
    MppeDecoder server(mppeStartKey(master, false, true), options);
    MppeDecoder wrongEnd(mppeStartKey(master, true, true), options);
    const Bytes packet = client.encrypt(0x0021, numbered(1));
    // The clear text never shows in the packet.
    QVERIFY(!tunneltest::qbytes(packet).contains(tunneltest::qbytes(numbered(1))));
    const MppeDecrypted right = server.decrypt(packet);
    QCOMPARE(right.status, MppeDecrypted::Ok);
    QCOMPARE(hexOf(right.payload), hexOf(numbered(1)));
    const MppeDecrypted wrong = wrongEnd.decrypt(packet);
    QVERIFY(wrong.status != MppeDecrypted::Ok || wrong.payload != numbered(1));
}

void TestMppe::lostPacketsAndResynchronisation_data() {
    QTest::addColumn<bool>("stateless");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("packets");
    QTest::addColumn<QList<int>>("lost");
    // How many packets go out after the decoder asked for a flush before the encoder hears of it.
    QTest::addColumn<int>("resetDelay");
    QTest::addColumn<int>("delivered");
    QTest::newRow("stateful, nothing lost, past the count's wrap")
        << false << 128 << 5000 << QList<int>{} << 0 << 5000;
    QTest::newRow("stateless, nothing lost, past the count's wrap")
        << true << 128 << 5000 << QList<int>{} << 0 << 5000;
    // The packet after each run of losses shows the gap and is dropped too; the flushed one
    // after it resumes.
    QTest::newRow("stateful, one lost") << false << 128 << 20 << QList<int>{5} << 0 << 18;
    QTest::newRow("stateful 40-bit, one lost") << false << 40 << 20 << QList<int>{5} << 0 << 18;
    QTest::newRow("stateful, reset heard late") << false << 128 << 20 << QList<int>{5} << 3 << 15;
    QTest::newRow("stateful, the flag packet lost")
        << false << 128 << 300 << QList<int>{255} << 0 << 298;
    QTest::newRow("stateful, a run lost across two flag packets")
        << false << 128 << 800
        << QList<int>{250, 251, 252, 253, 254, 255, 256, 257, 258, 300, 400, 500, 511, 512} << 0
        << 800 - 14 - 5;
    QTest::newRow("stateful, lost around the count's wrap")
        << false << 128 << 4200 << QList<int>{4094, 4095, 4096} << 1 << 4200 - 3 - 2;
    QTest::newRow("stateless, losses cost only the lost")
        << true << 128 << 600 << QList<int>{5, 6, 255, 256, 257, 300} << 0 << 594;
    QTest::newRow("stateless 40-bit, losses cost only the lost")
        << true << 40 << 50 << QList<int>{1, 2, 3} << 0 << 47;
}

void TestMppe::lostPacketsAndResynchronisation() {
    QFETCH(bool, stateless);
    QFETCH(int, bits);
    QFETCH(int, packets);
    QFETCH(QList<int>, lost);
    QFETCH(int, resetDelay);
    QFETCH(int, delivered);
    const MppeOptions options{bits == 40 ? MppeStrength::Bits40 : MppeStrength::Bits128, stateless};
    const MppeStartKey key = startKey(sendStartKey128Hex);
    MppeEncoder encoder(key, options);
    MppeDecoder decoder(key, options);
    int got = 0;
    int resetIn = -1;
    for (int i = 0; i < packets; ++i) {
        if (resetIn == 0)
            encoder.resetRequested();
        if (resetIn >= 0)
            --resetIn;
        const Bytes packet = encoder.encrypt(0x0021, numbered(i));
        if (lost.contains(i))
            continue;
        const MppeDecrypted result = decoder.decrypt(packet);
        if (result.status == MppeDecrypted::LostSync) {
            QVERIFY(!stateless);
            resetIn = resetDelay;
        }
        if (result.status != MppeDecrypted::Ok)
            continue;
        // Whatever is delivered is exactly what was sent.
        QCOMPARE(result.protocol, std::uint16_t(0x0021));
        QCOMPARE(hexOf(result.payload), hexOf(numbered(i)));
        ++got;
    }
    QCOMPARE(got, delivered);
    QVERIFY(!decoder.discarding());
}

void TestMppe::malformedPacketsAreDropped_data() {
    QTest::addColumn<bool>("stateless");
    QTest::addColumn<QByteArray>("packet");
    QTest::newRow("empty") << true << QByteArray("");
    QTest::newRow("header only") << true << QByteArray("9001");
    QTest::newRow("not encrypted") << true << QByteArray("8001 0021 4500");
    QTest::newRow("compressed") << true << QByteArray("b001 0021 4500");
    QTest::newRow("stateless, not flushed") << true << QByteArray("1001 0021 4500");
    QTest::newRow("stateless, count not ahead") << true << QByteArray("9fff 0021 4500");
    QTest::newRow("stateful, flag packet not flushed") << false << QByteArray("10ff 0021 4500");
}

void TestMppe::malformedPacketsAreDropped() {
    QFETCH(bool, stateless);
    QFETCH(QByteArray, packet);
    MppeDecoder decoder(startKey(sendStartKey128Hex), {MppeStrength::Bits128, stateless});
    QCOMPARE(decoder.decrypt(hex(packet.constData())).status, MppeDecrypted::Dropped);
    // A sound first packet still decrypts afterwards.
    MppeEncoder encoder(startKey(sendStartKey128Hex), {MppeStrength::Bits128, stateless});
    QCOMPARE(decoder.decrypt(encoder.encrypt(0x0021, numbered(0))).status, MppeDecrypted::Ok);
}

void TestMppe::statelessCountJumpsAreBounded_data() {
    QTest::addColumn<int>("jump");    // how far ahead of the last count the odd packet lies
    QTest::addColumn<bool>("forged"); // garbage from a stranger, or the peer's after a loss
    QTest::addColumn<bool>("followed");
    QTest::newRow("genuine, 255 lost") << 256 << false << true;
    QTest::newRow("genuine, 256 lost") << 257 << false << false;
    QTest::newRow("forged, 257 ahead") << 257 << true << false;
    QTest::newRow("forged, 2047 ahead") << 2047 << true << false;
    QTest::newRow("forged, 2048 ahead") << 2048 << true << false;
}

void TestMppe::statelessCountJumpsAreBounded() {
    QFETCH(int, jump);
    QFETCH(bool, forged);
    QFETCH(bool, followed);
    const MppeOptions options{MppeStrength::Bits128, true};
    const MppeStartKey key = startKey(sendStartKey128Hex);
    MppeEncoder encoder(key, options);
    MppeDecoder decoder(key, options);
    int index = 0;
    for (; index < 3; ++index)
        QCOMPARE(decoder.decrypt(encoder.encrypt(0x0021, numbered(index))).status,
                 MppeDecrypted::Ok);
    const std::uint16_t last = encoder.coherencyCount();
    if (forged) {
        Bytes packet;
        appendU16(packet, mppe::Flushed | mppe::Encrypted | ((last + jump) & mppe::CoherencyMask));
        appendBytes(packet, hex("00210123456789abcdef"));
        const MppeDecrypted odd = decoder.decrypt(packet);
        QCOMPARE(odd.status == MppeDecrypted::Ok, followed);
    } else {
        for (int lost = 1; lost < jump; ++lost)
            encoder.encrypt(0x0021, numbered(index++));
        const MppeDecrypted after = decoder.decrypt(encoder.encrypt(0x0021, numbered(index)));
        QCOMPARE(after.status == MppeDecrypted::Ok, followed);
        if (followed)
            QCOMPARE(hexOf(after.payload), hexOf(numbered(index)));
        ++index;
    }
    // A peer's packet dropped after a long loss: its counts come within reach again only after
    // the count wraps, which a real link never waits for (LCP echo gives up long before).
    if (!forged)
        return;
    // A forged packet that was not followed left nothing behind: the peer's next one reads.
    const MppeDecrypted next = decoder.decrypt(encoder.encrypt(0x0021, numbered(index)));
    QCOMPARE(next.status, MppeDecrypted::Ok);
    QCOMPARE(hexOf(next.payload), hexOf(numbered(index)));
}

void TestMppe::statefulResyncIgnoresAStaleFlushedPacket() {
    const MppeOptions options{MppeStrength::Bits128, false};
    const MppeStartKey key = startKey(sendStartKey128Hex);
    MppeEncoder encoder(key, options);
    MppeDecoder decoder(key, options);
    Bytes flagPacket; // count 0x0ff: flushed, and seen long ago when it comes again
    int index = 0;
    for (; index < 0x106; ++index) {
        const Bytes packet = encoder.encrypt(0x0021, numbered(index));
        if (index == 0xff)
            flagPacket = packet;
        QCOMPARE(decoder.decrypt(packet).status, MppeDecrypted::Ok);
    }
    encoder.encrypt(0x0021, numbered(index++)); // lost
    QCOMPARE(decoder.decrypt(encoder.encrypt(0x0021, numbered(index++))).status,
             MppeDecrypted::LostSync);
    // While the decoder waits for the flush it asked for, the old flag packet comes again (a
    // replay, or one held up in the network). It lies behind: following it would walk the key
    // round the whole count space.
    QVERIFY(decoder.decrypt(flagPacket).status != MppeDecrypted::Ok);
    QVERIFY(decoder.discarding());
    encoder.resetRequested();
    const MppeDecrypted flushed = decoder.decrypt(encoder.encrypt(0x0021, numbered(index)));
    QCOMPARE(flushed.status, MppeDecrypted::Ok);
    QCOMPARE(hexOf(flushed.payload), hexOf(numbered(index)));
    ++index;
    for (int more = 0; more < 300; ++more, ++index) {
        const MppeDecrypted result = decoder.decrypt(encoder.encrypt(0x0021, numbered(index)));
        QCOMPARE(result.status, MppeDecrypted::Ok);
        QCOMPARE(hexOf(result.payload), hexOf(numbered(index)));
    }
}

QTEST_GUILESS_MAIN(TestMppe)
#include "tst_mppe.moc"
