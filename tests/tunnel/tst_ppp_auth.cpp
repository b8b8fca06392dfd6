/*
 * Exercises PPP authentication by PAP, CHAP-MD5 and MS-CHAPv2 with no sockets and no real waiting.
 * AuthPair sets an authenticatee against an authenticator: each writes into its own Queue, and
 * run() carries the packets across, loses the chosen ones and moves a simulated clock to the next
 * deadline once both queues are empty. Tests of a single end use a lone Queue and play the other
 * side by hand, feeding it packets or ticking it through its deadlines. An exchange is started
 * before it receives or ticks, and its verdict is read from result(). Random bytes come from a
 * fixed pattern, so each run is repeatable.
 */
#include "tunnel/base/dial_error.h"
#include "tunnel/ppp/auth_exchange.h"
#include "tunnel/ppp/ppp_frame.h"
#include "tunnel/ppp/ppp_packet.h"
#include "tunnel_test_util.h"

#include <QTest>
#include <deque>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

// Test columns and QFETCH hold values by metatype. The macro specialises a Qt template, so it
// stands at global scope with the full type name, ahead of the first column that uses it.
Q_DECLARE_METATYPE(vantor::tunnel::AuthProtocol)

namespace {

TimePoint start{std::chrono::seconds(500)};

// A source that repeats a fixed byte pattern, so challenges are known in advance.
RandomSource fixedRandom(Bytes pattern) {
    // The pattern is captured by value because the source outlives this call. Every request starts
    // again at its first byte, so two draws of equal length are identical. The pattern must not be
    // empty, or the modulo would divide by zero.
    return [pattern](std::span<std::uint8_t> out) {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = pattern[i % pattern.size()];
    };
}

// Stands in for the wire in one direction: packets wait here in the order they were sent until a
// test takes them out.
struct Queue {
    std::deque<Bytes> packets;
    std::uint16_t lastProtocol = 0;
    PacketSink sink() {
        // The sink holds a pointer to this Queue, so the Queue must stay at its address and
        // outlive the exchange that writes to it.
        return [this](std::uint16_t protocol, const Bytes& packet) {
            lastProtocol = protocol;
            packets.push_back(packet);
        };
    }
};

// Both ends of one exchange, on a stepped clock.
struct AuthPair {
    // The queues are declared before the exchanges and are therefore destroyed after them, which
    // keeps the sinks' pointers valid. Moving an AuthPair would leave those pointers aimed at the
    // old object.
    Queue fromClient;
    Queue fromServer;
    std::unique_ptr<AuthExchange> client;
    std::unique_ptr<AuthExchange> server;
    TimePoint now = start;
    // Which packets of each side (counting from 0) the wire loses.
    QList<int> dropFromServer;
    QList<int> dropFromClient;
    // Counts packets as they are taken off the queue, lost ones included. A repeat gets a number
    // of its own, so dropping {0, 1} loses a packet and its first repeat.
    int sentByServer = 0;
    int sentByClient = 0;

    AuthPair(AuthProtocol protocol, Credentials credentials, CredentialLookup lookup) {
        client = makeAuthenticatee(protocol, std::move(credentials), fromClient.sink(),
                                   fixedRandom(hex("a1b2c3")));
        server = makeAuthenticator(protocol, "gateway", std::move(lookup), fromServer.sink(),
                                   fixedRandom(hex("1f2e3d4c")));
        // Anything sent while starting only waits in a queue. Nothing is delivered before run(),
        // so both ends are started by the time either receives a packet.
        server->start(now);
        client->start(now);
    }

    // Carries packets and fires timers until both are quiet or a minute has passed.
    void run() {
        const TimePoint end = now + std::chrono::minutes(1);
        for (;;) {
            bool moved = true;
            // One pass is not enough, because the server's answers to the client land in the queue
            // that was drained first. The loop ends after a pass that finds both queues empty.
            while (moved) {
                moved = false;
                while (!fromServer.packets.empty()) {
                    const Bytes packet = fromServer.packets.front();
                    fromServer.packets.pop_front();
                    moved = true;
                    // The increment has to happen for every packet, lost or not, or the later drop
                    // numbers would shift.
                    if (dropFromServer.contains(sentByServer++))
                        continue;
                    client->receive(now, packet);
                }
                while (!fromClient.packets.empty()) {
                    const Bytes packet = fromClient.packets.front();
                    fromClient.packets.pop_front();
                    moved = true;
                    if (dropFromClient.contains(sentByClient++))
                        continue;
                    server->receive(now, packet);
                }
            }
            // With the wire quiet only a timer can cause more traffic. No deadline on either side
            // means that both have finished.
            const Deadline next = earliest(client->nextDeadline(), server->nextDeadline());
            // The limit of one minute ends the run even if an exchange keeps rearming its timer.
            // The test then sees whatever status was reached.
            if (!next || *next > end)
                return;
            // A deadline may already lie in the past, and the clock must not run backwards.
            now = std::max(now, *next);
            // Both ends tick at the same instant, since both may be due. Packets they send now are
            // delivered on the next round of the outer loop.
            client->tick(now);
            server->tick(now);
        }
    }
};

// Builds what the server knows about a user. The form is matched by substring, so "clear hash"
// would fill in both fields, and a form left out leaves its field unset.
StoredCredential storedAs(const QString& form, const std::string& password, int refusal) {
    StoredCredential stored;
    if (form.contains("clear"))
        stored.clearPassword = password;
    if (form.contains("hash"))
        stored.ntHash = ntPasswordHash(password);
    // A check of a clear password only (as against a salted slow hash).
    if (form.contains("check"))
        stored.checkPassword = [password](std::string_view given) { return given == password; };
    // Zero lets the account in. Any other number is the error for an account that is refused
    // although its password is right.
    stored.refusal = refusal;
    return stored;
}

} // namespace

// The class has no fields and each test builds its own exchanges, so the tests do not depend on
// their order.
class TestPppAuth : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exchangesReachTheirVerdict_data();
    void exchangesReachTheirVerdict();
    void msChapV2ResponseMatchesRfc2759();
    void serverThatCannotProveItselfIsRefused();
    void lostPacketsAreRepeated_data();
    void lostPacketsAreRepeated();
    void silentAuthenticatorTimesOut_data();
    void silentAuthenticatorTimesOut();
    void silentPeerTimesTheAuthenticatorOut();
    void malformedPacketsAreIgnored();
};

void TestPppAuth::exchangesReachTheirVerdict_data() {
    QTest::addColumn<AuthProtocol>("protocol");
    QTest::addColumn<QString>("stored"); // "clear", "hash", "check" or more; empty: unknown user
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("refusal");
    // 691 is the dial-up error for a wrong user name or password. 647, 648 and 649 stand for the
    // account states named in the rows below.
    QTest::addColumn<int>("clientError"); // 0: success
    const auto pap = AuthProtocol::Pap;
    const auto md5 = AuthProtocol::ChapMd5;
    const auto ms = AuthProtocol::MsChapV2;
    QTest::newRow("PAP right") << pap << "clear"
                               << "alice"
                               << "s3cret" << 0 << 0;
    QTest::newRow("PAP right, hash stored") << pap << "hash"
                                            << "alice"
                                            << "s3cret" << 0 << 0;
    QTest::newRow("PAP wrong") << pap << "hash"
                               << "alice"
                               << "guess" << 0 << 691;
    QTest::newRow("PAP right, only a password check") << pap << "check"
                                                      << "alice"
                                                      << "s3cret" << 0 << 0;
    QTest::newRow("PAP wrong, only a password check") << pap << "check"
                                                      << "alice"
                                                      << "guess" << 0 << 691;
    // In MS-CHAPv2 the password never crosses the wire, so a function that can only test a clear
    // password has nothing to test. Even the right password is refused.
    QTest::newRow("MS-CHAPv2 with only a password check") << AuthProtocol::MsChapV2 << "check"
                                                          << "alice"
                                                          << "s3cret" << 0 << 691;
    QTest::newRow("PAP unknown user") << pap << ""
                                      << "alice"
                                      << "s3cret" << 0 << 691;
    // A PAP Nak has a text message but no field for an error number, so the client can report only
    // the general 691 where the server knew 647.
    QTest::newRow("PAP refused account") << pap << "hash"
                                         << "alice"
                                         << "s3cret" << 647 << 691;
    QTest::newRow("CHAP-MD5 right") << md5 << "clear"
                                    << "alice"
                                    << "s3cret" << 0 << 0;
    QTest::newRow("CHAP-MD5 wrong") << md5 << "clear"
                                    << "alice"
                                    << "guess" << 0 << 691;
    // CHAP-MD5 hashes the secret itself together with the identifier and the challenge. The NT
    // hash cannot replace it, so the right password fails here.
    QTest::newRow("CHAP-MD5 without a clear secret") << md5 << "hash"
                                                     << "alice"
                                                     << "s3cret" << 0 << 691;
    QTest::newRow("MS-CHAPv2 right") << ms << "hash"
                                     << "alice"
                                     << "s3cret" << 0 << 0;
    QTest::newRow("MS-CHAPv2 right, clear stored") << ms << "clear"
                                                   << "alice"
                                                   << "s3cret" << 0 << 0;
    // The lookup and the reported peer name must keep the domain prefix. Both ends also have to
    // hash the same form of the name, or the response would not match.
    QTest::newRow("MS-CHAPv2 domain user") << ms << "hash"
                                           << "ravelmesh03\\alice"
                                           << "s3cret" << 0 << 0;
    // The NT hash is taken over UTF-16, so the UTF-8 input has to be converted in the same way at
    // both ends.
    QTest::newRow("MS-CHAPv2 non-ASCII password") << ms << "hash"
                                                  << "alice"
                                                  << "pässwörd" << 0 << 0;
    QTest::newRow("MS-CHAPv2 wrong") << ms << "hash"
                                     << "alice"
                                     << "guess" << 0 << 691;
    QTest::newRow("MS-CHAPv2 unknown user") << ms << ""
                                            << "alice"
                                            << "s3cret" << 0 << 691;
    // Unlike PAP, an MS-CHAPv2 Failure message carries an error number, so the server's own code
    // reaches the client in this row and the two after it.
    QTest::newRow("MS-CHAPv2 account disabled") << ms << "hash"
                                                << "alice"
                                                << "s3cret" << 647 << 647;
    QTest::newRow("MS-CHAPv2 password expired") << ms << "hash"
                                                << "alice"
                                                << "s3cret" << 648 << 648;
    QTest::newRow("MS-CHAPv2 no dial-in") << ms << "hash"
                                          << "alice"
                                          << "s3cret" << 649 << 649;
}

void TestPppAuth::exchangesReachTheirVerdict() {
    QFETCH(AuthProtocol, protocol);
    QFETCH(QString, stored);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, refusal);
    QFETCH(int, clientError);
    const std::string knownUser = user.toStdString();
    const std::string rightPassword = "s3cret";
    const std::string givenPassword = password.toStdString();
    // The stored password is the given one except where the row wants a wrong guess.
    const std::string storedPassword = givenPassword == "guess" ? rightPassword : givenPassword;
    std::string askedFor;
    AuthPair pair(protocol, Credentials(knownUser, givenPassword),
                  [&](std::string_view name) -> std::optional<StoredCredential> {
                      // Recorded before the name is judged, so the rows with an unknown user also
                      // check which name the server asked for.
                      askedFor = std::string(name);
                      if (stored.isEmpty() || name != knownUser)
                          return std::nullopt;
                      return storedAs(stored, storedPassword, refusal);
                  });
    pair.run();
    const AuthResult& client = pair.client->result();
    const AuthResult& server = pair.server->result();
    QCOMPARE(client.status, clientError == 0 ? AuthStatus::Succeeded : AuthStatus::Failed);
    QCOMPARE(client.error, clientError);
    QCOMPARE(server.status, clientError == 0 ? AuthStatus::Succeeded : AuthStatus::Failed);
    // The name is expected after a failure too: the server must report who tried, not only who got
    // in.
    QCOMPARE(QString::fromStdString(server.peerName), user);
    QCOMPARE(QString::fromStdString(askedFor), user);
    // Both CHAP variants share one protocol number, so the last packet the client sent tells only
    // PAP from CHAP.
    QCOMPARE(pair.fromClient.lastProtocol, protocol == AuthProtocol::Pap ? ppp::Pap : ppp::Chap);
}

void TestPppAuth::msChapV2ResponseMatchesRfc2759() {
    // The peer challenge comes from the random source; the authenticator challenge from a
    // Challenge packet, both as in RFC 2759 section 9.2.
    Queue out;
    // The pattern is exactly 16 bytes long, the size of the peer challenge, so the challenge
    // equals the pattern.
    auto client =
        makeAuthenticatee(AuthProtocol::MsChapV2, Credentials("User", "clientPass"), out.sink(),
                          fixedRandom(hex("21402324255E262A28295F2B3A337C7E")));
    client->start(start);
    // The leading 0x10 is the value size, 16 bytes of challenge. What follows the value is the
    // name of the authenticator.
    Bytes challenge = hex("10 5B5D7C7D7B3F2F3E3C2C602132262628");
    appendText(challenge, "server");
    client->receive(start, encodeControlPacket(1, 0x42, challenge));
    QCOMPARE(out.packets.size(), std::size_t(1));
    const auto response = decodeControlPacket(out.packets.front());
    QVERIFY(response.ok());
    QCOMPARE(int(response->code), 2);
    // The response has to repeat the identifier of the challenge it answers.
    QCOMPARE(int(response->identifier), 0x42);
    // The value size 0x31 is 49: 16 bytes of peer challenge, 8 reserved, 24 of NT response and 1
    // of flags. The user name follows without a length of its own.
    QCOMPARE(hexOf(response->data), QByteArray("31"
                                               "21402324255e262a28295f2b3a337c7e"
                                               "0000000000000000"
                                               "82309ecd8d708b5ea08faa3981cd83544233114a3d85d6df"
                                               "00") +
                                        QByteArray("User").toHex());
    // Code 3 is Success. The 40 hex digits after S= are the server's proof that it knows the
    // password, and only the text after M= becomes the result's message.
    client->receive(start, encodeControlPacket(
                               3, 0x42, viewOf("S=407A5589115FD0D6209F510FE9C04566932CDA56 M=ok")));
    QCOMPARE(client->result().status, AuthStatus::Succeeded);
    QCOMPARE(QString::fromStdString(client->result().message), QStringLiteral("ok"));
}

void TestPppAuth::serverThatCannotProveItselfIsRefused() {
    Queue out;
    auto client =
        makeAuthenticatee(AuthProtocol::MsChapV2, Credentials("User", "clientPass"), out.sink(),
                          fixedRandom(hex("21402324255E262A28295F2B3A337C7E")));
    client->start(start);
    // The client has to answer a challenge first, because a Success without a response before it
    // is ignored and would not reach the check of the proof.
    client->receive(start, encodeControlPacket(1, 7, hex("10 5B5D7C7D7B3F2F3E3C2C602132262628")));
    // A Success whose authenticator response is for another password.
    client->receive(start, encodeControlPacket(
                               3, 7, viewOf("S=0000000000000000000000000000000000000000 M=ok")));
    QCOMPARE(client->result().status, AuthStatus::Failed);
    // The server did not reject the password, so the error is the one a silent server gives and
    // not 691.
    QCOMPARE(client->result().error, dial_error::AuthenticationTimeout);
}

void TestPppAuth::lostPacketsAreRepeated_data() {
    QTest::addColumn<AuthProtocol>("protocol");
    QTest::addColumn<QList<int>>("dropFromClient");
    QTest::addColumn<QList<int>>("dropFromServer");
    const auto pap = AuthProtocol::Pap;
    QTest::newRow("PAP request lost") << pap << QList<int>{0} << QList<int>{};
    // The server has already answered once. It must answer the repeated request as well, or the
    // client runs out of tries.
    QTest::newRow("PAP Ack lost") << pap << QList<int>{} << QList<int>{0};
    QTest::newRow("CHAP challenge lost") << AuthProtocol::ChapMd5 << QList<int>{} << QList<int>{0};
    QTest::newRow("CHAP response lost") << AuthProtocol::ChapMd5 << QList<int>{0} << QList<int>{};
    // The server's packet 0 is the challenge and packet 1 its Success.
    QTest::newRow("CHAP success lost") << AuthProtocol::ChapMd5 << QList<int>{} << QList<int>{1};
    // The first challenge and its first repeat are lost, so this row passes only if the server
    // sends a third.
    QTest::newRow("MS-CHAPv2 two challenges lost")
        << AuthProtocol::MsChapV2 << QList<int>{} << QList<int>{0, 1};
    QTest::newRow("MS-CHAPv2 success lost")
        << AuthProtocol::MsChapV2 << QList<int>{} << QList<int>{1};
}

void TestPppAuth::lostPacketsAreRepeated() {
    QFETCH(AuthProtocol, protocol);
    QFETCH(QList<int>, dropFromClient);
    QFETCH(QList<int>, dropFromServer);
    AuthPair pair(protocol, Credentials("bob", "pw"),
                  [](std::string_view) { return std::optional(storedAs("clear", "pw", 0)); });
    pair.dropFromClient = dropFromClient;
    pair.dropFromServer = dropFromServer;
    pair.run();
    QCOMPARE(pair.client->result().status, AuthStatus::Succeeded);
    QCOMPARE(pair.server->result().status, AuthStatus::Succeeded);
    // The clock moves only when both queues are empty and a deadline is pending, so a later time
    // shows that the exchange had to wait on a timer.
    QVERIFY(pair.now > start);
}

void TestPppAuth::silentAuthenticatorTimesOut_data() {
    QTest::addColumn<AuthProtocol>("protocol");
    QTest::addColumn<int>("packetsSent");
    QTest::newRow("PAP repeats its request") << AuthProtocol::Pap << AuthLimits{}.maxTries;
    // In CHAP the authenticator speaks first, so a client that hears nothing has nothing to repeat
    // and sends no packet before it gives up.
    QTest::newRow("CHAP waits for a challenge") << AuthProtocol::ChapMd5 << 0;
    QTest::newRow("MS-CHAPv2 waits for a challenge") << AuthProtocol::MsChapV2 << 0;
}

void TestPppAuth::silentAuthenticatorTimesOut() {
    QFETCH(AuthProtocol, protocol);
    QFETCH(int, packetsSent);
    Queue out;
    auto client =
        makeAuthenticatee(protocol, Credentials("bob", "pw"), out.sink(), fixedRandom(hex("01")));
    TimePoint now = start;
    client->start(now);
    // Jumps straight from one deadline to the next. The loop ends only because each tick either
    // sets a later deadline or finishes the exchange, which then has none.
    while (const Deadline next = client->nextDeadline()) {
        now = *next;
        client->tick(now);
    }
    QCOMPARE(client->result().status, AuthStatus::Failed);
    QCOMPARE(client->result().error, dial_error::AuthenticationTimeout);
    QCOMPARE(int(out.packets.size()), packetsSent);
    // Guards against an exchange that uses up its tries without waiting: at least one full reply
    // timeout must have passed.
    QVERIFY(now - start >= AuthLimits{}.replyTimeout);
}

void TestPppAuth::silentPeerTimesTheAuthenticatorOut() {
    Queue out;
    auto server = makeAuthenticator(
        AuthProtocol::MsChapV2, "gw",
        [](std::string_view) { return std::optional<StoredCredential>(); }, out.sink(),
        fixedRandom(hex("07")));
    TimePoint now = start;
    server->start(now);
    while (const Deadline next = server->nextDeadline()) {
        now = *next;
        server->tick(now);
    }
    QCOMPARE(server->result().status, AuthStatus::Failed);
    // maxTries counts the first challenge as well as the repeats.
    QCOMPARE(int(out.packets.size()), AuthLimits{}.maxTries);
    // Every repeat is the same challenge.
    QVERIFY(std::all_of(out.packets.begin(), out.packets.end(),
                        [&](const Bytes& p) { return p == out.packets.front(); }));
}

void TestPppAuth::malformedPacketsAreIgnored() {
    Queue out;
    auto client = makeAuthenticatee(AuthProtocol::MsChapV2, Credentials("bob", "pw"), out.sink(),
                                    fixedRandom(hex("01")));
    client->start(start);
    // A challenge of the wrong size, a value size past the end, a zero value size, a Success
    // for a response never sent: none gets an answer or a verdict.
    for (const char* packet :
         {"01010009 08 0102030405", "01020006 20 00", "01030005 00", "03090006 533d"}) {
        // All four packets go to the same client, so a change of state caused by any of them would
        // show in the checks after the loop.
        client->receive(start, hex(packet));
    }
    QVERIFY(out.packets.empty());
    // Pending and not Failed: a bad packet must not end the exchange, because a proper challenge
    // may still follow.
    QCOMPARE(client->result().status, AuthStatus::Pending);
}

// Sets up a core application without a GUI. The tests need no event loop, as they step the time
// themselves.
QTEST_GUILESS_MAIN(TestPppAuth)
#include "tst_ppp_auth.moc"
