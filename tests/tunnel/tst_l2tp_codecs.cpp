/*
 * Holds the L2TP header, AVP and message codecs to exact bytes written as hex. The tests work from
 * the outside in: first the packet header and its payload, then the list of AVPs in a control
 * payload, then the typed meaning of a message, such as a tunnel setup or a result code.
 * Successfully decoded AVP lists are encoded again in avpsDecode and messagesRoundTrip and must
 * match their input byte for byte. Refused headers and AVP lists must also give the expected
 * DecodeError.
 */
#include "tunnel/l2tp/l2tp_avp.h"
#include "tunnel/l2tp/l2tp_header.h"
#include "tunnel/l2tp/l2tp_messages.h"
#include "tunnel_test_util.h"

#include <QTest>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

// Lets DecodeError travel in a QVariant, which the QTest columns and QFETCH need for a type Qt
// does not know.
Q_DECLARE_METATYPE(vantor::tunnel::DecodeError)

namespace {

// The SCCRQ this engine sends as "vantor" with tunnel id 0x1234 and a window of 4, AVP by AVP.
const char* const sccrqAvps = "8008 0000 0000 0001"         // Message Type: SCCRQ
                              "8008 0000 0002 0100"         // Protocol Version 1.0
                              "800a 0000 0003 00000003"     // Framing: sync and async
                              "800a 0000 0004 00000000"     // Bearer: none
                              "800c 0000 0007 76616e746f72" // Host Name "vantor"
                              "000c 0000 0008 56616e746f72" // Vendor Name "Vantor", optional
                              "8008 0000 0009 1234"         // Assigned Tunnel ID
                              "8008 0000 000a 0004";        // Receive Window Size

} // namespace

class TestL2tpCodecs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void headersDecode_data();
    void headersDecode();
    void badHeadersAreRefused_data();
    void badHeadersAreRefused();
    void headersEncode();
    void avpsDecode_data();
    void avpsDecode();
    void sccrqHasTheRfcLayout();
    void messagesRoundTrip_data();
    void messagesRoundTrip();
    void tunnelSetupIsChecked_data();
    void tunnelSetupIsChecked();
    void resultCodes_data();
    void resultCodes();
    void tunnelChallengeResponseIsMd5();
};

// The first 16 bits hold the flags and, in the low four bits, the version: c802 is control with
// length and sequence numbers, 0002 is data with none of the optional fields. The payload column
// is written without spaces because it is compared directly with the output of hexOf, while the
// datagram goes through hex and may have them.
void TestL2tpCodecs::headersDecode_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("control");
    QTest::addColumn<int>("tunnel");
    QTest::addColumn<int>("session");
    QTest::addColumn<int>("ns");
    QTest::addColumn<int>("nr");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("ZLB") << QByteArray("c802 000c 1234 0000 0001 0002") << true << 0x1234 << 0 << 1
                         << 2 << QByteArray("");
    QTest::newRow("control with an AVP")
        << QByteArray("c802 0014 0001 0000 0000 0000 8008000000000006") << true << 1 << 0 << 0 << 0
        << QByteArray("8008000000000006");
    QTest::newRow("data, no length") << QByteArray("0002 1234 5678 ff03c021") << false << 0x1234
                                     << 0x5678 << 0 << 0 << QByteArray("ff03c021");
    // The length field says 10 bytes and the header takes 8, so the payload is ff03 and the two
    // zero bytes after it are dropped.
    QTest::newRow("data, length shorter than datagram")
        << QByteArray("4002 000a 1234 5678 ff03 0000") << false << 0x1234 << 0x5678 << 0 << 0
        << QByteArray("ff03");
    // 0202 sets the offset flag: the offset size 0002 makes the decoder skip aabb before the
    // payload starts.
    QTest::newRow("data with offset") << QByteArray("0202 1234 5678 0002 aabb ff03") << false
                                      << 0x1234 << 0x5678 << 0 << 0 << QByteArray("ff03");
    QTest::newRow("data with sequence") << QByteArray("0802 1234 5678 0007 0000 ff03") << false
                                        << 0x1234 << 0x5678 << 7 << 0 << QByteArray("ff03");
    QTest::newRow("data, priority") << QByteArray("4102 000a 0001 0002 2145") << false << 1 << 2
                                    << 0 << 0 << QByteArray("2145");
}

void TestL2tpCodecs::headersDecode() {
    QFETCH(QByteArray, datagram);
    QFETCH(bool, control);
    QFETCH(int, tunnel);
    QFETCH(int, session);
    QFETCH(int, ns);
    QFETCH(int, nr);
    QFETCH(QByteArray, payload);
    const Bytes bytes = hex(datagram.constData());
    const auto packet = decodeL2tp(bytes);
    QVERIFY(packet.ok());
    QCOMPARE(packet->header.control, control);
    QCOMPARE(int(packet->header.tunnelId), tunnel);
    QCOMPARE(int(packet->header.sessionId), session);
    QCOMPARE(int(packet->header.ns), ns);
    QCOMPARE(int(packet->header.nr), nr);
    QCOMPARE(hexOf(packet->payload), payload);
}

void TestL2tpCodecs::badHeadersAreRefused_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<DecodeError>("error");
    QTest::newRow("L2TPv3") << QByteArray("c803 000c 0000 0000 0000 0000")
                            << DecodeError::BadVersion;
    QTest::newRow("L2F") << QByteArray("0001 0000 0000") << DecodeError::BadVersion;
    // A control header must have the length and sequence flags and must not have the offset flag;
    // c002, 8802 and ca02 break one of these rules each.
    QTest::newRow("control without sequence")
        << QByteArray("c002 0008 0000 0000") << DecodeError::BadFlags;
    QTest::newRow("control without length")
        << QByteArray("8802 0000 0000 0000 0000") << DecodeError::BadFlags;
    QTest::newRow("control with offset")
        << QByteArray("ca02 000e 0000 0000 0000 0000 0000") << DecodeError::BadFlags;
    // Length 4 cannot hold the 12-byte control header, which is BadLength; 0x40 in the next row is
    // 64, more than the 12 bytes present, which is Truncated.
    QTest::newRow("length inside the header")
        << QByteArray("c802 0004 0000 0000 0000 0000") << DecodeError::BadLength;
    QTest::newRow("length past the end")
        << QByteArray("c802 0040 0000 0000 0000 0000") << DecodeError::Truncated;
    QTest::newRow("offset past the end")
        << QByteArray("0202 0000 0000 0010 00") << DecodeError::Truncated;
    QTest::newRow("cut in the ids") << QByteArray("0002 0000 00") << DecodeError::Truncated;
    QTest::newRow("cut in Nr") << QByteArray("c802 000c 0000 0000 0000 00")
                               << DecodeError::Truncated;
    QTest::newRow("one byte") << QByteArray("c8") << DecodeError::Truncated;
}

void TestL2tpCodecs::badHeadersAreRefused() {
    QFETCH(QByteArray, datagram);
    QFETCH(DecodeError, error);
    const Bytes bytes = hex(datagram.constData());
    const auto packet = decodeL2tp(bytes);
    QVERIFY(!packet.ok());
    QCOMPARE(packet.error(), error);
}

void TestL2tpCodecs::headersEncode() {
    QCOMPARE(hexOf(encodeL2tpControl(0x1234, 0, 1, 2, {})), QByteArray("c802000c1234000000010002"));
    const Bytes avps = hex("8008000000000006");
    QCOMPARE(hexOf(encodeL2tpControl(1, 2, 3, 4, avps)),
             QByteArray("c8020014000100020003000480080000") + QByteArray("00000006"));
    const Bytes frame = hex("ff03c021");
    QCOMPARE(hexOf(encodeL2tpData(0x1234, 0x5678, frame, false)),
             QByteArray("000212345678ff03c021"));
    // With the length flag the field counts the whole datagram: 8 bytes of header and 4 of frame
    // make 000c.
    QCOMPARE(hexOf(encodeL2tpData(0x1234, 0x5678, frame, true)),
             QByteArray("4002000c12345678ff03c021"));
}

// An AVP starts with a flag and length word, the vendor id and the attribute type, six bytes that
// its own length includes: 8008 is mandatory with two bytes of value. A well-formed mandatory AVP
// that is not known is no decode error; the message decodes and unknownMandatoryAvp reports the
// type. The error column is read only for rows that are not valid.
void TestL2tpCodecs::avpsDecode_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<DecodeError>("error");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("unknownMandatory"); // -1: none
    QTest::newRow("HELLO") << QByteArray("8008 0000 0000 0006") << true << DecodeError::Truncated
                           << 1 << -1;
    QTest::newRow("optional vendor AVP")
        << QByteArray("8008 0000 0000 0006 000a 0137 0001 00000000") << true
        << DecodeError::Truncated << 2 << -1;
    // 800a sets the mandatory bit that 000a in the row above leaves clear, so the same vendor AVP,
    // type 1, is now reported.
    QTest::newRow("mandatory vendor AVP")
        << QByteArray("8008 0000 0000 0006 800a 0137 0001 00000000") << true
        << DecodeError::Truncated << 2 << 1;
    QTest::newRow("mandatory future AVP") << QByteArray("8008 0000 0000 0006 8006 0000 0064")
                                          << true << DecodeError::Truncated << 2 << 100;
    QTest::newRow("hidden AVP") << QByteArray("8008 0000 0000 0001 c00a 0000 0007 11223344")
                                << false << DecodeError::HiddenAvp << 0 << -1;
    // Length 5 is below the six header bytes; 8010 in the next row claims 16 bytes where 8 are
    // present.
    QTest::newRow("length below the header")
        << QByteArray("8005 0000 0000 00") << false << DecodeError::BadLength << 0 << -1;
    QTest::newRow("length past the end")
        << QByteArray("8010 0000 0000 0006") << false << DecodeError::Truncated << 0 << -1;
    QTest::newRow("cut in a header")
        << QByteArray("8008 0000 0000 0006 8008") << false << DecodeError::Truncated << 0 << -1;
    // The first AVP has to be the Message Type with exactly two bytes of value; type 9 in front,
    // three bytes of value and an empty payload all give Malformed.
    QTest::newRow("first AVP is not the type")
        << QByteArray("8008 0000 0009 1234") << false << DecodeError::Malformed << 0 << -1;
    QTest::newRow("message type of three bytes")
        << QByteArray("8009 0000 0000 000600") << false << DecodeError::Malformed << 0 << -1;
    QTest::newRow("empty") << QByteArray("") << false << DecodeError::Malformed << 0 << -1;
}

void TestL2tpCodecs::avpsDecode() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    QFETCH(DecodeError, error);
    QFETCH(int, count);
    QFETCH(int, unknownMandatory);
    const Bytes bytes = hex(payload.constData());
    const auto message = decodeAvpMessage(bytes);
    QCOMPARE(message.ok(), valid);
    if (!valid) {
        QCOMPARE(message.error(), error);
        return;
    }
    QCOMPARE(int(message->avps.size()), count);
    // Every valid row is a HELLO, type 6, so one constant does for the whole table.
    QCOMPARE(int(message->messageType()), int(l2tp::Hello));
    QCOMPARE(message->unknownMandatoryAvp().has_value(), unknownMandatory >= 0);
    if (unknownMandatory >= 0)
        QCOMPARE(int(*message->unknownMandatoryAvp()), unknownMandatory);
    // Encoding the result must give back the input, so unknown AVPs, their vendor ids and their
    // mandatory bits have to survive decoding.
    QCOMPARE(hexOf(encodeAvpMessage(*message)), hexOf(bytes));
}

// Window and vendor name are not set here, so the fixed bytes also pin what goes out when a caller
// leaves them alone: 0004 and "Vantor".
void TestL2tpCodecs::sccrqHasTheRfcLayout() {
    TunnelSetup setup;
    setup.hostName = "vantor";
    setup.assignedTunnelId = 0x1234;
    // sccrqAvps contains spaces; passing it through hex and hexOf brings it to the form of the
    // encoder's output.
    QCOMPARE(hexOf(encodeAvpMessage(makeSccrq(setup))), hexOf(hex(sccrqAvps)));
}

// The encoder makes the input here, so the byte comparison shows only that the two directions
// agree. The field checks in messagesRoundTrip compare with the arguments given here, such as
// window 8 and tunnel id 0x4321.
void TestL2tpCodecs::messagesRoundTrip_data() {
    QTest::addColumn<QByteArray>("avps");
    QTest::addColumn<int>("type");
    TunnelSetup setup{"lns", 0x4321, 8, "Vantor", Bytes{1, 2, 3}, Bytes(16, 0xaa)};
    const auto row = [](const char* name, const L2tpMessage& message) {
        QTest::newRow(name) << tunneltest::qbytes(encodeAvpMessage(message))
                            << int(message.messageType());
    };
    row("SCCRP", makeSccrp(setup));
    row("SCCCN", makeScccn(Bytes(16, 0x55)));
    row("StopCCN", makeStopCcn(0x4321, {l2tp::stop_result::ClearConnection, std::nullopt, ""}));
    row("HELLO", makeHello());
    row("ICRQ", makeIcrq(0x0101, 7));
    row("ICRP", makeIcrp(0x0202));
    row("ICCN", makeIccn(100000000));
    row("CDN", makeCdn(0x0101, {l2tp::cdn_result::AdministrativeDisconnect, 0, "bye"}));
}

void TestL2tpCodecs::messagesRoundTrip() {
    QFETCH(QByteArray, avps);
    QFETCH(int, type);
    const Bytes bytes = tunneltest::bytes(avps);
    const auto message = decodeAvpMessage(bytes);
    QVERIFY(message.ok());
    QCOMPARE(int(message->messageType()), type);
    QVERIFY(!message->unknownMandatoryAvp());
    QCOMPARE(hexOf(encodeAvpMessage(*message)), hexOf(bytes));
    switch (type) {
    case l2tp::Sccrp: {
        const auto setup = parseTunnelSetup(*message);
        QVERIFY(setup.ok());
        QCOMPARE(int(setup->assignedTunnelId), 0x4321);
        QCOMPARE(int(setup->receiveWindow), 8);
        QCOMPARE(QString::fromStdString(setup->hostName), QStringLiteral("lns"));
        QCOMPARE(hexOf(*setup->challenge), QByteArray("010203"));
        QCOMPARE(int(setup->challengeResponse->size()), 16);
        break;
    }
    case l2tp::Icrq:
        QCOMPARE(*message->u16(l2tp::avp::AssignedSessionId), std::uint16_t(0x0101));
        QCOMPARE(*message->u32(l2tp::avp::CallSerialNumber), std::uint32_t(7));
        break;
    case l2tp::Iccn:
        QCOMPARE(*message->u32(l2tp::avp::TxConnectSpeed), std::uint32_t(100000000));
        // makeIccn is given only the speed and adds the framing type itself.
        QCOMPARE(*message->u32(l2tp::avp::FramingType), l2tp::FramingSynchronous);
        break;
    case l2tp::Cdn:
        QCOMPARE(*message->u16(l2tp::avp::AssignedSessionId), std::uint16_t(0x0101));
        QCOMPARE(resultCodeOf(*message)->result, l2tp::cdn_result::AdministrativeDisconnect);
        break;
    default:
        break;
    }
}

// Each row is a well-formed SCCRP that decodeAvpMessage accepts, so a refusal can only come from
// parseTunnelSetup. It wants protocol version 0100, a tunnel id other than 0 and a window, if
// given, other than 0; without a window AVP it takes 4. A host name is not required: the minimal
// row has none.
void TestL2tpCodecs::tunnelSetupIsChecked_data() {
    QTest::addColumn<QByteArray>("avps");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("window");
    const QByteArray head("8008 0000 0000 0002 ");
    QTest::newRow("minimal SCCRP, default window")
        << head + "8008 0000 0002 0100 8008 0000 0009 0042" << true << 4;
    QTest::newRow("version 1.1") << head + "8008 0000 0002 0101 8008 0000 0009 0042" << false << 0;
    QTest::newRow("no version") << head + "8008 0000 0009 0042" << false << 0;
    QTest::newRow("tunnel id 0") << head + "8008 0000 0002 0100 8008 0000 0009 0000" << false << 0;
    QTest::newRow("no tunnel id") << head + "8008 0000 0002 0100" << false << 0;
    QTest::newRow("window 0") << head +
                                     "8008 0000 0002 0100 8008 0000 0009 0042 8008 0000 000a 0000"
                              << false << 0;
}

void TestL2tpCodecs::tunnelSetupIsChecked() {
    QFETCH(QByteArray, avps);
    QFETCH(bool, valid);
    QFETCH(int, window);
    const Bytes bytes = hex(avps.constData());
    const auto message = decodeAvpMessage(bytes);
    QVERIFY(message.ok());
    const auto setup = parseTunnelSetup(*message);
    QCOMPARE(setup.ok(), valid);
    if (valid)
        QCOMPARE(int(setup->receiveWindow), window);
}

// The value is a two-byte result, then optionally a two-byte error, then optionally text. Lengths
// 1 and 3 leave a number cut in half and are refused: 000200 is result 2 and half an error.
void TestL2tpCodecs::resultCodes_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error"); // -1: absent
    QTest::addColumn<QString>("message");
    QTest::newRow("result only") << QByteArray("0001") << true << 1 << -1 << "";
    QTest::newRow("with error") << QByteArray("00020006") << true << 2 << 6 << "";
    QTest::newRow("with message") << QByteArray("00030000 627965") << true << 3 << 0 << "bye";
    QTest::newRow("three bytes") << QByteArray("000200") << false << 0 << 0 << "";
    QTest::newRow("one byte") << QByteArray("00") << false << 0 << 0 << "";
}

void TestL2tpCodecs::resultCodes() {
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    QFETCH(int, result);
    QFETCH(int, error);
    QFETCH(QString, message);
    L2tpMessage cdn = l2tpMessage(l2tp::Cdn);
    cdn.add(l2tp::avp::ResultCode, hex(value.constData()));
    const auto decoded = resultCodeOf(cdn);
    QCOMPARE(decoded.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(int(decoded->result), result);
    QCOMPARE(decoded->error.has_value(), error >= 0);
    if (error >= 0)
        QCOMPARE(int(*decoded->error), error);
    QCOMPARE(QString::fromStdString(decoded->message), message);
    // An absent error must stay distinct from error 0: 0001 has to come back as two bytes, not as
    // 00010000.
    QCOMPARE(hexOf(resultCodeValue(*decoded)), hexOf(hex(value.constData())));
}

// The message type goes into the digest along with the secret and the challenge, so a response
// made for an SCCRP does not fit an SCCCN. A fixed 16-byte result pins how the three are combined.
void TestL2tpCodecs::tunnelChallengeResponseIsMd5() {
    QCOMPARE(hexOf(tunnelChallengeResponse(l2tp::Sccrp, "tunnel secret", hex("0102030405060708"))),
             QByteArray("ee42c72d5ec941cdcc71a20cd2e8781a"));
}

QTEST_GUILESS_MAIN(TestL2tpCodecs)
#include "tst_l2tp_codecs.moc"
