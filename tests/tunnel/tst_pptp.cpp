/*
 * Checks PPTP without sockets or real waiting: the coding of control messages and GRE packets, the
 * cutting of a TCP byte stream into messages, the GRE sequence window and acknowledgements, and
 * whole calls between a caller and a server. Rows of wire bytes drive the codec tests. For the
 * calls, ControlPair joins two control connections through in-memory queues and moves a simulated
 * clock from deadline to deadline, so minutes of protocol time pass at once. A test starts the
 * pair, runs it for a span, acts on one side and runs it again, because bytes are delivered inside
 * run().
 */
#include "tunnel/base/dial_error.h"
#include "tunnel/pptp/gre.h"
#include "tunnel/pptp/pptp_control.h"
#include "tunnel_test_util.h"

#include <QElapsedTimer>
#include <QTest>
#include <deque>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

namespace {

using namespace std::chrono_literals;

// Drops the spaces that group the fields of the expected bytes, since the hexOf() output they are
// compared with has none: "0010 0001" becomes "00100001".
QByteArray digits(const char* spaced) {
    return QByteArray(spaced).replace(' ', "");
}

// A caller and a server control connection joined by a TCP stream that can go silent.
struct ControlPair {
    // Bytes wait here instead of going straight into the other side's receive(), so neither
    // connection is re-entered from its own send callback. The queues are declared before the
    // connections that write to them, so they are built first and destroyed last.
    std::deque<Bytes> toServer;
    std::deque<Bytes> toCaller;
    PptpControlConnection caller;
    PptpControlConnection server;
    TimePoint now{std::chrono::seconds(100)};
    // Loses the server's answers on their way to the caller; the server itself still receives and
    // reacts.
    bool serverMute = false;
    QStringList serverSaw;

    static PptpControlConfig config(bool server, std::uint8_t seed) {
        PptpControlConfig c;
        c.server = server;
        c.random = tunneltest::seeded(seed, 41);
        return c;
    }

    // Both callbacks hold this, so a pair must stay where it was built: after a copy or move they
    // would still write to the old object's queues.
    explicit ControlPair(PptpControlConfig serverConfig = config(true, 9),
                         PptpControlConfig callerConfig = config(false, 3))
        : caller(std::move(callerConfig), [this](const Bytes& b) { toServer.push_back(b); }),
          server(std::move(serverConfig), [this](const Bytes& b) { toCaller.push_back(b); }) {}

    void start() {
        server.start(now);
        caller.start(now);
    }

    // Delivers what is queued, then jumps to the next timer, until no timer is left within the
    // limit.
    void run(Duration limit) {
        const TimePoint end = now + limit;
        for (;;) {
            // A delivery to the caller can make it send again, so both queues must be found empty
            // before time may move on.
            while (!toServer.empty() || !toCaller.empty()) {
                while (!toServer.empty()) {
                    const Bytes bytes = toServer.front();
                    toServer.pop_front();
                    if (const auto message = decodePptp(bytes))
                        serverSaw << pptpMessageName(pptpMessageType(*message));
                    // Cut in two, as TCP may deliver it.
                    const std::size_t half = bytes.size() / 2;
                    // A 16-byte message arrives as 8 + 8 bytes, so the server has to keep the
                    // first part until the second completes it. serverSaw was filled from the
                    // uncut bytes and does not depend on that.
                    server.receive(now, ByteView(bytes).first(half));
                    server.receive(now, ByteView(bytes).subspan(half));
                }
                while (!toCaller.empty()) {
                    const Bytes bytes = toCaller.front();
                    toCaller.pop_front();
                    // The bytes are already off the queue, so what the server says while mute is
                    // lost, not delivered late.
                    if (!serverMute)
                        caller.receive(now, bytes);
                }
            }
            // With nothing in flight, just a timer can cause the next event. When the run ends,
            // now stays at the last deadline handled rather than at end: from 100 s with a limit
            // of 1 s, a next deadline at 160 s leaves now at 100 s.
            const Deadline next = earliest(caller.nextDeadline(), server.nextDeadline());
            if (!next || *next > end)
                return;
            // A deadline may already lie in the past; the maximum keeps the clock from running
            // backwards. Both sides are then ticked although perhaps one alone is due, so an early
            // tick() must do no harm.
            now = std::max(now, *next);
            caller.tick(now);
            server.tick(now);
        }
    }
};

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds. Each
// test builds its own connections and channels, so none depends on another having run.
class TestPptp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void controlMessagesEncode_data();
    void controlMessagesEncode();
    void badControlMessagesAreRefused_data();
    void badControlMessagesAreRefused();
    void streamIsCutIntoMessages();
    void largeReadIsCutInLinearTime();
    void echoIsAnsweredOnlyOnceStarted_data();
    void echoIsAnsweredOnlyOnceStarted();
    void greHeaders_data();
    void greHeaders();
    void badGreHeadersAreRefused_data();
    void badGreHeadersAreRefused();
    void greWindowDropsStaleAndRepeatedPackets_data();
    void greWindowDropsStaleAndRepeatedPackets();
    void greAcknowledgesOnDataOrAlone();
    void callerAndServerSetUpACall_data();
    void callerAndServerSetUpACall();
    void callerAsksForTheCallIdItWasGiven();
    void echoKeepsTheConnectionAndNoticesSilence();
    void hangUpStopsTheConnectionWithItsCall();
    void serverHangUpDropsTheCall();
};

// Each row gives a message, the leading bytes it must produce and its full size. The first two
// octets repeat that size: 009c is 156, 00a8 is 168.
void TestPptp::controlMessagesEncode_data() {
    QTest::addColumn<PptpMessage>("message");
    QTest::addColumn<QByteArray>("start"); // the first bytes, as RFC 2637 section 2 lays them out
    QTest::addColumn<int>("length");
    // Fields not set here take their defaults, so the row also pins those: version 0100 and the
    // two 00000002 words. The 00 after the host name shows where its padding begins.
    PptpStartControl request;
    request.hostName = "vantor";
    request.vendor = "Vantor";
    QTest::newRow("Start-Control-Connection-Request")
        << PptpMessage(request)
        << digits(
               "009c 0001 1a2b3c4d 0001 0000 0100 0000 00000002 00000002 0000 0000 76616e746f72 00")
        << 156;
    // The copy keeps the names of the request. Result and error fill the two octets that are 0000
    // in the request, here 02 03.
    PptpStartControl reply = request;
    reply.reply = true;
    reply.result = pptp::ResultGeneralError;
    reply.error = pptp::ErrorBadValue;
    QTest::newRow("Start-Control-Connection-Reply")
        << PptpMessage(reply) << digits("009c 0001 1a2b3c4d 0002 0000 0100 02 03 00000002") << 156;
    QTest::newRow("Stop-Control-Connection-Request")
        << PptpMessage(PptpStopControl{false, pptp::StopLocalShutdown, 0})
        << digits("0010 0001 1a2b3c4d 0003 0000 03 00 0000") << 16;
    QTest::newRow("Stop-Control-Connection-Reply")
        << PptpMessage(PptpStopControl{true, pptp::ResultOk, 0})
        << digits("0010 0001 1a2b3c4d 0004 0000 01 00 0000") << 16;
    // The 1 has no place in the 16 bytes of a request; it goes out in the 20-byte reply, as the 01
    // after the identifier. The round trip must still give a message equal to this one.
    QTest::newRow("Echo-Request") << PptpMessage(PptpEcho{false, 0x01020304, 1, 0})
                                  << digits("0010 0001 1a2b3c4d 0005 0000 01020304") << 16;
    QTest::newRow("Echo-Reply") << PptpMessage(PptpEcho{true, 0x01020304, 1, 0})
                                << digits("0014 0001 1a2b3c4d 0006 0000 01020304 01 00 0000") << 20;
    // The defaults show up as 0000012c and 05f5e100, the lowest and highest speed (300 and
    // 100000000), and 0040, a window of 64. The 0008 is the length of the phone number, derived
    // from the string.
    PptpOutgoingCallRequest call;
    call.callId = 0x1234;
    call.serial = 7;
    call.phoneNumber = "10.1.2.3";
    QTest::newRow("Outgoing-Call-Request")
        << PptpMessage(call)
        << digits("00a8 0001 1a2b3c4d 0007 0000 1234 0007 0000012c 05f5e100 00000002 00000002 "
                  "0040 0000 0008 0000 31302e312e322e33 00")
        << 168;
    // The sender's own call id goes first and the id it answers second: 4321, then 1234.
    PptpOutgoingCallReply answer;
    answer.callId = 0x4321;
    answer.peerCallId = 0x1234;
    answer.result = pptp::CallResultBusy;
    QTest::newRow("Outgoing-Call-Reply")
        << PptpMessage(answer)
        << digits("0020 0001 1a2b3c4d 0008 0000 4321 1234 04 00 0000 05f5e100 0040 0000 00000000")
        << 32;
    QTest::newRow("Call-Clear-Request") << PptpMessage(PptpCallClearRequest{0x1234})
                                        << digits("0010 0001 1a2b3c4d 000c 0000 1234 0000") << 16;
    // The fixed fields end after 20 octets; the empty text still takes its full 128, which makes
    // 148.
    QTest::newRow("Call-Disconnect-Notify")
        << PptpMessage(PptpCallDisconnectNotify{0x4321, pptp::DisconnectAdminShutdown, 0, 0, ""})
        << digits("0094 0001 1a2b3c4d 000d 0000 4321 03 00 0000 0000 00") << 148;
    QTest::newRow("Set-Link-Info")
        << PptpMessage(PptpSetLinkInfo{0x4321, 0xffffffff, 0x00000000})
        << digits("0018 0001 1a2b3c4d 000f 0000 4321 0000 ffffffff 00000000") << 24;
}

// Compares the size and the described prefix, then decodes the bytes again. The round trip covers
// fields past the prefix, such as the vendor name.
void TestPptp::controlMessagesEncode() {
    QFETCH(PptpMessage, message);
    QFETCH(QByteArray, start);
    QFETCH(int, length);
    const Bytes encoded = encodePptp(message);
    QCOMPARE(int(encoded.size()), length);
    QCOMPARE(hexOf(encoded).left(start.size()), start);
    const auto decoded = decodePptp(encoded);
    QVERIFY(decoded.ok());
    QVERIFY(*decoded == message);
}

// The rows vary a 16-byte echo message, each with one thing wrong, so the error code shows which
// check caught it.
void TestPptp::badControlMessagesAreRefused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("error");
    QTest::newRow("header cut") << QByteArray("0010 0001 1a2b3c4d 0005")
                                << int(DecodeError::Truncated);
    QTest::newRow("wrong magic cookie")
        << QByteArray("0010 0001 1a2b3c4e 0005 0000 01020304") << int(DecodeError::BadVersion);
    QTest::newRow("management message")
        << QByteArray("0010 0002 1a2b3c4d 0005 0000 01020304") << int(DecodeError::BadVersion);
    QTest::newRow("unknown control type")
        << QByteArray("0010 0001 1a2b3c4d 0010 0000 01020304") << int(DecodeError::Malformed);
    // All 20 announced bytes are there, so nothing is cut off; 20 is simply not the size of an
    // Echo-Request, which is 16.
    QTest::newRow("length of another type")
        << QByteArray("0014 0001 1a2b3c4d 0005 0000 01020304 00000000")
        << int(DecodeError::BadLength);
    // Here 20 is the right size for an Echo-Reply, but 16 bytes are present. A reader could wait
    // for more, hence Truncated and not BadLength.
    QTest::newRow("length beyond the bytes")
        << QByteArray("0014 0001 1a2b3c4d 0006 0000 01020304") << int(DecodeError::Truncated);
}

void TestPptp::badControlMessagesAreRefused() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, error);
    const auto decoded = decodePptp(hex(bytes.constData()));
    QVERIFY(!decoded.ok());
    QCOMPARE(int(decoded.error()), error);
}

// The stream holds three messages of 16 bytes. Fed singly, the first 20 bytes complete the echo at
// the 16th and leave 4 bytes of the second message pending; the remaining 28 complete the other
// two.
void TestPptp::streamIsCutIntoMessages() {
    const Bytes echo = encodePptp(PptpEcho{false, 5, 0, 0});
    const Bytes clear = encodePptp(PptpCallClearRequest{9});
    Bytes stream = echo;
    appendBytes(stream, clear);
    appendBytes(stream, echo);
    PptpStreamReader reader;
    QList<QByteArray> got;
    // One byte at a time, then the rest at once.
    for (std::size_t i = 0; i < 20; ++i) {
        reader.append(ByteView(stream).subspan(i, 1));
        while (auto message = reader.next())
            got << hexOf(*message);
    }
    reader.append(ByteView(stream).subspan(20));
    while (auto message = reader.next())
        got << hexOf(*message);
    QCOMPARE(got, (QList<QByteArray>{hexOf(echo), hexOf(clear), hexOf(echo)}));
    QVERIFY(!reader.broken());
    // A length no PPTP message has breaks the stream for good.
    reader.append(hex("0004 0001"));
    // next() gives nothing both when it needs more bytes and when the stream is broken; broken()
    // tells the two apart.
    QVERIFY(!reader.next());
    QVERIFY(reader.broken());
    // Even a well-formed message is not read any more: after a bad length there is no way to know
    // where the next message starts.
    reader.append(echo);
    QVERIFY(!reader.next());
}

void TestPptp::largeReadIsCutInLinearTime() {
    // Four MiB of the smallest message in one piece, as a peer streaming requests delivers it.
    const Bytes echo = encodePptp(PptpEcho{false, 7, 0, 0});
    Bytes stream;
    // 4 MiB at 16 bytes each make 262144 messages. Moving the remaining bytes, 2 MiB on average,
    // for each of them would copy about 512 GiB.
    while (stream.size() < 4 * 1024 * 1024)
        appendBytes(stream, echo);
    PptpStreamReader reader;
    QElapsedTimer timer;
    timer.start();
    reader.append(stream);
    std::size_t messages = 0;
    while (auto message = reader.next()) {
        QCOMPARE(message->size(), echo.size());
        ++messages;
    }
    QCOMPARE(messages, stream.size() / echo.size());
    // Cut in place this takes milliseconds; moving the rest of the buffer for each message
    // takes tens of seconds.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void TestPptp::echoIsAnsweredOnlyOnceStarted_data() {
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("answered");
    QTest::newRow("server, before SCCRQ") << true << false << false;
    QTest::newRow("server, after SCCRQ") << true << true << true;
    QTest::newRow("caller, before SCCRP") << false << false << false;
    QTest::newRow("caller, after SCCRP") << false << true << true;
}

void TestPptp::echoIsAnsweredOnlyOnceStarted() {
    QFETCH(bool, server);
    QFETCH(bool, started);
    QFETCH(bool, answered);
    // Declared before the connection, whose callback writes to it by reference.
    QList<std::uint16_t> sent;
    PptpControlConnection connection(ControlPair::config(server, 5), [&](const Bytes& bytes) {
        if (const auto message = decodePptp(bytes))
            sent << pptpMessageType(*message);
    });
    const TimePoint now{std::chrono::seconds(1)};
    connection.start(now);
    // A server is started by a request and a caller by a reply with a good result, so the
    // direction of the message follows from the side under test.
    if (started) {
        PptpStartControl start;
        start.reply = !server;
        start.result = server ? 0 : pptp::ResultOk;
        connection.receive(now, encodePptp(start));
    }
    // Forgets what the set-up itself sent, so that the counts below cover the answers to the
    // echoes alone.
    sent.clear();
    // Many at once, as a peer that streams them sends them.
    Bytes requests;
    for (std::uint32_t i = 0; i < 100; ++i)
        appendBytes(requests, encodePptp(PptpEcho{false, i, 0, 0}));
    connection.receive(now, requests);
    const std::uint16_t echoReply = pptpMessageType(PptpEcho{true, 0, 0, 0});
    QCOMPARE(sent.count(echoReply), answered ? 100 : 0);
    // Nothing but echo replies may go out, and 286 echoes that come too early are ignored without
    // closing the connection.
    QCOMPARE(sent.size(), sent.count(echoReply));
    QCOMPARE(connection.isClosed(), false);
}

void TestPptp::greHeaders_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("callId");
    // Wider than the 32-bit field, so that -1 can mean absent while 0xffffffff stays a real
    // sequence number, as in the second row.
    QTest::addColumn<qlonglong>("sequence"); // -1: absent
    QTest::addColumn<qlonglong>("ack");
    QTest::addColumn<QByteArray>("payload");
    // The first word follows from what is present: 2000 for the key, 1000 for a sequence, 0080 for
    // an acknowledgement and 1 for the version, so 3081 here, 3001 without the acknowledgement and
    // 2081 without the sequence. The payload length and the call id share the key field.
    QTest::newRow("data with sequence and acknowledgement")
        << QByteArray("3081 880b 0004 1234 00000007 00000003 ff03c021") << 0x1234 << 7LL << 3LL
        << QByteArray("ff03c021");
    QTest::newRow("data with sequence only")
        << QByteArray("3001 880b 0002 beef ffffffff 0021") << 0xbeef << 0xffffffffLL << -1LL
        << QByteArray("0021");
    QTest::newRow("acknowledgement only")
        << QByteArray("2081 880b 0000 0001 00000010") << 1 << -1LL << 16LL << QByteArray();
}

void TestPptp::greHeaders() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, callId);
    QFETCH(qlonglong, sequence);
    QFETCH(qlonglong, ack);
    QFETCH(QByteArray, payload);
    GreHeader header;
    header.callId = static_cast<std::uint16_t>(callId);
    if (sequence >= 0)
        header.sequence = static_cast<std::uint32_t>(sequence);
    if (ack >= 0)
        header.acknowledgement = static_cast<std::uint32_t>(ack);
    const Bytes encoded = encodeGre(header, hex(payload.constData()));
    QCOMPARE(hexOf(encoded), bytes.replace(' ', ""));
    // Padding after the payload is not part of it.
    Bytes padded = encoded;
    // The decoder must take the payload's end from the length in the header, not from the size of
    // the packet. For the acknowledgement alone that length is 0, so the extra byte must leave the
    // payload empty.
    padded.push_back(0);
    const auto decoded = decodeGre(padded);
    QVERIFY(decoded.ok());
    QCOMPARE(int(decoded->header.callId), callId);
    QCOMPARE(decoded->header.sequence.has_value(), sequence >= 0);
    QCOMPARE(decoded->header.acknowledgement.has_value(), ack >= 0);
    if (sequence >= 0)
        QCOMPARE(qlonglong(*decoded->header.sequence), sequence);
    if (ack >= 0)
        QCOMPARE(qlonglong(*decoded->header.acknowledgement), ack);
    QCOMPARE(hexOf(decoded->payload), payload);
}

void TestPptp::badGreHeadersAreRefused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("error");
    QTest::newRow("plain GRE, version 0")
        << QByteArray("3000 880b 0001 1234 00000001 00") << int(DecodeError::BadVersion);
    QTest::newRow("IPv4 inside") << QByteArray("3001 0800 0001 1234 00000001 00")
                                 << int(DecodeError::BadVersion);
    QTest::newRow("checksum present")
        << QByteArray("b001 880b 0001 1234 00000001 00") << int(DecodeError::BadFlags);
    QTest::newRow("no key") << QByteArray("1001 880b 00000001") << int(DecodeError::BadFlags);
    QTest::newRow("payload without sequence")
        << QByteArray("2081 880b 0001 1234 00000001 00") << int(DecodeError::Malformed);
    QTest::newRow("neither payload nor acknowledgement")
        << QByteArray("3001 880b 0000 1234 00000001") << int(DecodeError::Malformed);
    QTest::newRow("payload length past the end")
        << QByteArray("3001 880b 0008 1234 00000001 00") << int(DecodeError::Truncated);
    // The payload length is 0 here too, as in the row that expects Malformed. Truncated must
    // therefore be found first, before the packet is judged for carrying nothing.
    QTest::newRow("sequence cut") << QByteArray("3001 880b 0000 1234 0000")
                                  << int(DecodeError::Truncated);
}

void TestPptp::badGreHeadersAreRefused() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, error);
    const auto decoded = decodeGre(hex(bytes.constData()));
    QVERIFY(!decoded.ok());
    QCOMPARE(int(decoded.error()), error);
}

// A packet is accepted if it is newer than the last accepted one, but not too far ahead. The first
// packet sets the starting point whatever its number, such as 10 or 0xfffffffe.
void TestPptp::greWindowDropsStaleAndRepeatedPackets_data() {
    QTest::addColumn<QList<qlonglong>>("arriving");
    QTest::addColumn<QList<qlonglong>>("accepted");
    QTest::newRow("in order") << QList<qlonglong>{0, 1, 2} << QList<qlonglong>{0, 1, 2};
    QTest::newRow("repeated and stale")
        << QList<qlonglong>{0, 1, 1, 3, 2, 4} << QList<qlonglong>{0, 1, 3, 4};
    QTest::newRow("gaps are fine")
        << QList<qlonglong>{10, 20, 15, 21} << QList<qlonglong>{10, 20, 21};
    // Newer is judged modulo 2^32: 0 follows 0xffffffff, and the second 0xffffffff is then one
    // behind.
    QTest::newRow("wrap-around") << QList<qlonglong>{0xfffffffe, 0xffffffff, 0, 0xffffffff, 1}
                                 << QList<qlonglong>{0xfffffffe, 0xffffffff, 0, 1};
    // One forged packet far ahead must not make the peer's own packets stale.
    QTest::newRow("forged far ahead")
        << QList<qlonglong>{0, 1, 0x70000000, 2, 3} << QList<qlonglong>{0, 1, 2, 3};
    QTest::newRow("forged half the space ahead")
        << QList<qlonglong>{5, 5 + 0x7fffffffLL, 6} << QList<qlonglong>{5, 6};
    // From 0, 4096 is just within reach. From 4096, 8193 is 4097 ahead and dropped; the drop
    // leaves the window where it was, so 4097 is still accepted.
    QTest::newRow("edge of the window ahead")
        << QList<qlonglong>{0, 4096, 4096 + 4097, 4097} << QList<qlonglong>{0, 4096, 4097};
    // 0x7ff lies 4095 past 0xfffff800 and is accepted; 0x1800 is 4097 past 0x7ff and is not.
    QTest::newRow("window across the wrap") << QList<qlonglong>{0xfffff800, 0x7ff, 0x1800, 0x800}
                                            << QList<qlonglong>{0xfffff800, 0x7ff, 0x800};
}

void TestPptp::greWindowDropsStaleAndRepeatedPackets() {
    QFETCH(QList<qlonglong>, arriving);
    QFETCH(QList<qlonglong>, accepted);
    // The constructor takes the id put on outgoing packets, the peer's; setOwnCallId() names the
    // one that incoming packets must carry.
    GreChannel channel(0x1111);
    channel.setOwnCallId(0x2222);
    const TimePoint now{};
    QList<qlonglong> got;
    for (const qlonglong sequence : arriving) {
        GreHeader header;
        header.callId = 0x2222;
        header.sequence = static_cast<std::uint32_t>(sequence);
        const Bytes packet = encodeGre(header, hex("ff03c021"));
        if (channel.receive(now, *decodeGre(packet)))
            got << sequence;
    }
    QCOMPARE(got, accepted);
    QCOMPARE(qlonglong(channel.packetsDropped()), qlonglong(arriving.size() - accepted.size()));
    // A packet for another call is not ours.
    GreHeader other;
    other.callId = 0x3333;
    other.sequence = 0x7fff0000;
    QVERIFY(!channel.receive(now, *decodeGre(encodeGre(other, hex("00")))));
}

void TestPptp::greAcknowledgesOnDataOrAlone() {
    // Acknowledgements may wait 50 ms for data to ride on. Time moves just by the values passed
    // in.
    GreChannel a(0xb0b0, {50ms});
    GreChannel b(0xa0a0, {50ms});
    TimePoint now{std::chrono::seconds(5)};
    // The first frame carries no acknowledgement: nothing has arrived yet.
    const Bytes first = a.send(hex("c021"));
    // Sequence numbers start at 0, and the packet carries b0b0, the id given to the constructor.
    QCOMPARE(hexOf(first), QByteArray("3001880b0002b0b000000000c021"));
    QVERIFY(b.receive(now, *decodeGre(first)));
    // b answers with data: the acknowledgement rides on it.
    const auto reply = decodeGre(b.send(hex("c0210101")));
    QCOMPARE(reply->header.acknowledgement, std::optional<std::uint32_t>(0));
    // The acknowledgement left with the data, so b owes none, even a second later.
    QVERIFY(!b.tick(now + 1s));
    QVERIFY(a.receive(now, *reply));
    QCOMPARE(a.unacknowledged(), 0u);
    // a has nothing to send: after the delay an acknowledgement goes alone, once.
    QCOMPARE(a.nextDeadline(), Deadline(now + 50ms));
    QVERIFY(!a.tick(now + 10ms));
    const auto ack = a.tick(now + 50ms);
    QVERIFY(ack);
    QCOMPARE(hexOf(*ack), QByteArray("2081880b0000b0b000000000"));
    // receive() returns no frame for a bare acknowledgement but still takes note of it: b's count
    // of unacknowledged frames drops to 0.
    QVERIFY(!b.receive(now, *decodeGre(*ack))); // no frame in it
    QCOMPARE(b.unacknowledged(), 0u);
    QVERIFY(!a.tick(now + 1s));
}

// A result of 1 means accepted. Refusals end with 628, and a server that cannot be reached or
// heard with 800. StopCCRQ appears when the call is refused, because by then the control
// connection is up and has to be taken down; when the start itself fails, the server sees SCCRQ
// alone.
void TestPptp::callerAndServerSetUpACall_data() {
    QTest::addColumn<int>("startResult");
    QTest::addColumn<int>("callResult");
    QTest::addColumn<bool>("serverMute");
    QTest::addColumn<bool>("tcpRefused");
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("serverSaw");
    QTest::newRow("call up") << 1 << 1 << false << false << 0 << QStringList{"SCCRQ", "OCRQ"};
    QTest::newRow("control connection refused") << int(pptp::StartResultNotAuthorized) << 1 << false
                                                << false << 628 << QStringList{"SCCRQ"};
    QTest::newRow("call refused") << 1 << int(pptp::CallResultDoNotAccept) << false << false << 628
                                  << QStringList{"SCCRQ", "OCRQ", "StopCCRQ"};
    QTest::newRow("call busy") << 1 << int(pptp::CallResultBusy) << false << false << 628
                               << QStringList{"SCCRQ", "OCRQ", "StopCCRQ"};
    QTest::newRow("server silent") << 1 << 1 << true << false << 800 << QStringList{"SCCRQ"};
    QTest::newRow("TCP refused") << 1 << 1 << false << true << 800 << QStringList{};
}

// The dialer picks the caller's call id before the call: its GRE socket is opened for it.
void TestPptp::callerAsksForTheCallIdItWasGiven() {
    PptpControlConfig caller = ControlPair::config(false, 3);
    caller.callId = 0x4242;
    ControlPair pair(ControlPair::config(true, 9), caller);
    pair.start();
    pair.run(std::chrono::seconds(5));
    // A peer id other than 0 shows that the server's reply came back, so the ids compared next
    // belong to a call that was set up.
    QVERIFY(pair.caller.peerCallId() != 0);
    QCOMPARE(pair.caller.localCallId(), std::uint16_t(0x4242));
    QCOMPARE(pair.server.peerCallId(), std::uint16_t(0x4242));
}

void TestPptp::callerAndServerSetUpACall() {
    QFETCH(int, startResult);
    QFETCH(int, callResult);
    QFETCH(bool, serverMute);
    QFETCH(bool, tcpRefused);
    QFETCH(int, error);
    QFETCH(QStringList, serverSaw);
    PptpControlConfig server = ControlPair::config(true, 9);
    server.startResult = static_cast<std::uint8_t>(startResult);
    server.callResult = static_cast<std::uint8_t>(callResult);
    ControlPair pair(std::move(server));
    pair.serverMute = serverMute;
    if (tcpRefused)
        pair.caller.connectionFailed(pair.now);
    else
        pair.start();
    // Five simulated minutes leave room for the caller to give up on a silent server.
    pair.run(5min);
    QCOMPARE(pair.caller.error(), error);
    // Echo keeps the established connection checked; it is not part of the set-up.
    pair.serverSaw.removeAll("EchoRQ");
    pair.serverSaw.removeAll("EchoRP");
    QCOMPARE(pair.serverSaw, serverSaw);
    if (error != 0) {
        QCOMPARE(pair.caller.state(), PptpState::Closed);
        // dropped() is for a call that was up and then lost; a failed set-up is told by error()
        // instead.
        QVERIFY(!pair.caller.dropped());
        // The silent and TCP rows have both results at 1, since no refusal ever reached the
        // caller. A refused start comes before any call, so its result is the one expected.
        if (startResult != 1 || callResult != 1)
            QCOMPARE(int(pair.caller.refusalResult()), startResult != 1 ? startResult : callResult);
        return;
    }
    QVERIFY(pair.caller.isUp());
    QVERIFY(pair.server.isUp());
    QVERIFY(pair.caller.localCallId() != 0);
    // The ids cross over: what one side calls its own is the peer id of the other.
    QCOMPARE(pair.server.peerCallId(), pair.caller.localCallId());
    QCOMPARE(pair.caller.peerCallId(), pair.server.localCallId());
}

void TestPptp::echoKeepsTheConnectionAndNoticesSilence() {
    ControlPair pair;
    pair.start();
    pair.run(1s);
    QVERIFY(pair.caller.isUp());
    pair.run(10min);
    QVERIFY(pair.caller.isUp());
    QVERIFY(pair.serverSaw.contains("EchoRQ"));
    // The caller's echo requests still arrive and are answered, but the answers are lost. The
    // caller has to notice this by its own timers.
    pair.serverMute = true;
    pair.run(10min);
    QCOMPARE(pair.caller.state(), PptpState::Closed);
    QVERIFY(pair.caller.dropped());
    // Losing an established connection sets dropped() and leaves the error at 0, unlike a failed
    // dial.
    QCOMPARE(pair.caller.error(), 0);
}

void TestPptp::hangUpStopsTheConnectionWithItsCall() {
    ControlPair pair;
    pair.start();
    // One second is enough for the set-up and ends before the first echo, which would otherwise
    // show up in the exact list below.
    pair.run(1s);
    pair.caller.sendSetLinkInfo(0xffffffff, 0);
    // Queued behind the link info, which must still arrive first. Stopping the connection ends its
    // call too, so no separate message to clear the call is expected.
    pair.caller.close(pair.now);
    pair.run(1min);
    QCOMPARE(pair.serverSaw, (QStringList{"SCCRQ", "OCRQ", "SLI", "StopCCRQ"}));
    QCOMPARE(pair.caller.state(), PptpState::Closed);
    QCOMPARE(pair.server.state(), PptpState::Closed);
    QVERIFY(!pair.caller.dropped());
    QCOMPARE(pair.caller.error(), 0);
}

void TestPptp::serverHangUpDropsTheCall() {
    ControlPair pair;
    pair.start();
    pair.run(1s);
    // Mirrors the test above: the end comes from the other side, so here the caller must report
    // its call as dropped.
    pair.server.close(pair.now);
    pair.run(1min);
    QCOMPARE(pair.caller.state(), PptpState::Closed);
    QCOMPARE(pair.server.state(), PptpState::Closed);
    QVERIFY(pair.caller.dropped());
    QCOMPARE(pair.caller.error(), 0);
}

// Needs no display. The moc include after it is required because a class with Q_OBJECT is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPptp)
#include "tst_pptp.moc"
