/*
 * Checks the PPP frame, control packet and option codecs against bytes written as hex text, where
 * spaces only group the digits. A table-driven test is a pair of slots: QTest first calls the one
 * ending in _data to fill the rows, then runs its partner once per row to fetch the values, call
 * the codec and compare the result as hex again. The three formats nest, since a frame's payload
 * can be a control packet whose data is an option list, and the truncation test walks through them
 * in that order. Decoder results are checked for success before they are dereferenced, because a
 * refused input leaves no value to read.
 */
#include "tunnel/ppp/ppp_frame.h"
#include "tunnel/ppp/ppp_packet.h"
#include "tunnel_test_util.h"

#include <QTest>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

// Lets a QTest table hold DecodeError as a column type. The macro specialises a Qt template, so it
// has to stand outside any namespace and name the type in full.
Q_DECLARE_METATYPE(vantor::tunnel::DecodeError)

class TestPppCodecs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void framesDecode_data();
    void framesDecode();
    void badFramesAreRefused_data();
    void badFramesAreRefused();
    void framesEncode_data();
    void framesEncode();
    void controlPacketsDecode_data();
    void controlPacketsDecode();
    void optionsDecode_data();
    void optionsDecode();
    void optionsRoundTrip();
    void everyTruncationOfAPacketIsHandled();
};

void TestPppCodecs::framesDecode_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("full LCP") << QByteArray("ff03c021 01010004") << 0xc021
                              << QByteArray("01010004");
    QTest::newRow("no address and control")
        << QByteArray("c021 01010004") << 0xc021 << QByteArray("01010004");
    // The low bit of a protocol byte tells where the field ends: 0x21 is odd, so it is the whole
    // protocol, while 0xc0 in the row above is even and takes the next byte with it to give
    // 0xc021.
    QTest::newRow("compressed protocol") << QByteArray("21 4500") << 0x0021 << QByteArray("4500");
    QTest::newRow("both compressions off and on")
        << QByteArray("ff03 21 4500") << 0x0021 << QByteArray("4500");
    QTest::newRow("IPCP") << QByteArray("ff03 8021 0301000a") << 0x8021 << QByteArray("0301000a");
    // A frame that stops right after its protocol is valid and has an empty payload; only a
    // missing or half protocol counts as truncated.
    QTest::newRow("empty payload") << QByteArray("ff03 c223") << 0xc223 << QByteArray("");
}

void TestPppCodecs::framesDecode() {
    QFETCH(QByteArray, frame);
    QFETCH(int, protocol);
    QFETCH(QByteArray, payload);
    const Bytes bytes = hex(frame.constData());
    const auto decoded = decodePppFrame(bytes);
    QVERIFY(decoded.ok());
    QCOMPARE(int(decoded->protocol), protocol);
    QCOMPARE(hexOf(decoded->payload), payload);
}

void TestPppCodecs::badFramesAreRefused_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<DecodeError>("error");
    QTest::newRow("empty") << QByteArray("") << DecodeError::Truncated;
    QTest::newRow("only address and control") << QByteArray("ff03") << DecodeError::Truncated;
    QTest::newRow("half a protocol") << QByteArray("c0") << DecodeError::Truncated;
    // Two even bytes never end the protocol field, so this is a malformed field rather than a
    // short one, although one more byte follows.
    QTest::newRow("even low byte") << QByteArray("c020 00") << DecodeError::BadProtocolField;
}

void TestPppCodecs::badFramesAreRefused() {
    QFETCH(QByteArray, frame);
    QFETCH(DecodeError, error);
    const Bytes bytes = hex(frame.constData());
    const auto decoded = decodePppFrame(bytes);
    QVERIFY(!decoded.ok());
    QCOMPARE(decoded.error(), error);
}

void TestPppCodecs::framesEncode_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("addressAndControl");
    QTest::addColumn<bool>("compressProtocol");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("IP in full") << 0x21 << true << false << QByteArray("ff0300214500");
    QTest::newRow("IP compressed") << 0x21 << false << true << QByteArray("214500");
    // LCP has to stay readable before any compression is agreed, so ff03 and both protocol bytes
    // are written even though the flags ask for the short form.
    QTest::newRow("LCP ignores both") << 0xc021 << false << true << QByteArray("ff03c0214500");
    // Address and control are dropped as asked, but 0x8021 does not fit in one byte, so the
    // compression flag has no effect on it.
    QTest::newRow("IPCP needs two bytes") << 0x8021 << false << true << QByteArray("80214500");
}

void TestPppCodecs::framesEncode() {
    QFETCH(int, protocol);
    QFETCH(bool, addressAndControl);
    QFETCH(bool, compressProtocol);
    QFETCH(QByteArray, frame);
    const Bytes payload = hex("4500");
    QCOMPARE(hexOf(encodePppFrame(static_cast<std::uint16_t>(protocol), payload,
                                  {addressAndControl, compressProtocol})),
             frame);
}

void TestPppCodecs::controlPacketsDecode_data() {
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("identifier");
    QTest::addColumn<QByteArray>("data");
    // The length field covers the four header bytes too: 0x000a is 10, which leaves 6 bytes of
    // data.
    QTest::newRow("configure request")
        << QByteArray("0105000a 01040578 0502") << true << 1 << 5 << QByteArray("010405780502");
    QTest::newRow("padding after the length")
        << QByteArray("06070004 0000") << true << 6 << 7 << QByteArray("");
    QTest::newRow("length below the header")
        << QByteArray("01010003 00") << false << 0 << 0 << QByteArray();
    // The header claims 0x0010, or 16 bytes, and only 6 are there, so the packet is refused rather
    // than cut short.
    QTest::newRow("length past the end")
        << QByteArray("01010010 0000") << false << 0 << 0 << QByteArray();
    QTest::newRow("short header") << QByteArray("010100") << false << 0 << 0 << QByteArray();
}

void TestPppCodecs::controlPacketsDecode() {
    QFETCH(QByteArray, packet);
    QFETCH(bool, valid);
    QFETCH(int, code);
    QFETCH(int, identifier);
    QFETCH(QByteArray, data);
    const Bytes bytes = hex(packet.constData());
    const auto decoded = decodeControlPacket(bytes);
    QCOMPARE(decoded.ok(), valid);
    if (!valid)
        return;
    QCOMPARE(int(decoded->code), code);
    QCOMPARE(int(decoded->identifier), identifier);
    QCOMPARE(hexOf(decoded->data), data);
    // Encoding the decoded fields must give back the input without its padding. For 06070004 0000
    // the data is empty, so only the first 4 bytes are compared.
    QCOMPARE(hexOf(encodeControlPacket(decoded->code, decoded->identifier, decoded->data)),
             hexOf(ByteView(bytes).first(4 + decoded->data.size())));
}

void TestPppCodecs::optionsDecode_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("count");
    QTest::newRow("MRU and magic number") << QByteArray("01040578 050612345678") << true << 2;
    // An option's length counts its own type and length bytes, so 2 is the smallest legal value
    // and means that there is no value part.
    QTest::newRow("PFC and ACFC, empty values") << QByteArray("0702 0802") << true << 2;
    QTest::newRow("nothing") << QByteArray("") << true << 0;
    QTest::newRow("length one") << QByteArray("0101") << false << 0;
    // A length of zero must be refused outright: a parser that stepped forward by it would stay on
    // the same option forever.
    QTest::newRow("length zero") << QByteArray("0100 0402") << false << 0;
    QTest::newRow("length past the end") << QByteArray("01050578") << false << 0;
    QTest::newRow("type without length") << QByteArray("01040578 05") << false << 0;
}

void TestPppCodecs::optionsDecode() {
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QFETCH(int, count);
    const Bytes bytes = hex(data.constData());
    const auto options = decodeOptions(bytes);
    QCOMPARE(options.ok(), valid);
    if (valid) {
        QCOMPARE(int(options->size()), count);
        QCOMPARE(hexOf(encodeOptions(*options)), hexOf(bytes));
    }
}

void TestPppCodecs::optionsRoundTrip() {
    const PppOptions options = {makeOptionU16(1, 1400), makeOptionU32(5, 0xdeadbeef),
                                makeOption(7)};
    const Bytes encoded = encodeOptions(options);
    QCOMPARE(hexOf(encoded), QByteArray("01040578"
                                        "0506deadbeef"
                                        "0702"));
    const auto decoded = decodeOptions(encoded);
    QVERIFY(decoded.ok());
    QVERIFY(*decoded == options);
    QCOMPARE(*optionU16(decoded->at(0)), std::uint16_t(1400));
    QCOMPARE(*optionU32(decoded->at(1)), std::uint32_t(0xdeadbeef));
    // The magic number has a four-byte value, so reading it as 16 bits must give nothing rather
    // than half of the number.
    QVERIFY(!optionU16(decoded->at(1)).has_value());
}

void TestPppCodecs::everyTruncationOfAPacketIsHandled() {
    // Each prefix of a valid frame either decodes or is refused; none reads out of bounds
    // (the sanitizer builds and the fuzz target check the "out of bounds" half).
    const Bytes frame = hex("ff03c021 0105000e 01040578 050612345678");
    // The frame is 18 bytes: 2 of address and control, 2 of protocol and a 14-byte packet
    // (0x000e). From size 4 on the protocol is complete and the payload may be cut anywhere, but
    // the packet's length field is satisfied only at 18. The bound is inclusive so that the whole
    // frame is tried as well.
    for (std::size_t size = 0; size <= frame.size(); ++size) {
        // The prefix is copied into a buffer of its own. A view into the full frame would leave
        // the cut-off bytes readable, and an over-read would go unseen.
        const Bytes prefix(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
        const auto decoded = decodePppFrame(prefix);
        if (!decoded)
            continue;
        const auto packet = decodeControlPacket(decoded->payload);
        QCOMPARE(packet.ok(), size == frame.size());
        if (packet)
            QVERIFY(decodeOptions(packet->data).ok());
    }
}

// The class is declared in a .cpp file, so its moc output has to be included after it; without
// that the meta-object code is missing at link time.
QTEST_GUILESS_MAIN(TestPppCodecs)
#include "tst_ppp_codecs.moc"
