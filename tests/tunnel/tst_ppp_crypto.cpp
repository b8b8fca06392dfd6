/*
 * Checks the digests, DES and the CHAP-MD5 and MS-CHAPv2 calculations against known answers, and
 * the parsers for the MS-CHAPv2 success and failure texts against accepted and refused input. The
 * MS-CHAPv2 tests share one set of challenges and expected responses, and follow the order of the
 * protocol: password to NT hash, hash and challenges to NT response, and from these the
 * authenticator response with which the server proves that it knows the password too. Since those
 * steps feed one another, a fault in MD4, SHA-1 or DES also shows up in the later tests, so the
 * digest and DES tests are the ones to look at first.
 */
#include "tunnel/crypto/chap_md5.h"
#include "tunnel/crypto/crypto.h"
#include "tunnel/crypto/mschap_v2.h"
#include "tunnel_test_util.h"

#include <QTest>

using namespace vantor::tunnel;
using tunneltest::hex;
using tunneltest::hexOf;

namespace {

// RFC 2759 section 9.2.
const MsChapChallenge authenticatorChallenge = {0x5B, 0x5D, 0x7C, 0x7D, 0x7B, 0x3F, 0x2F, 0x3E,
                                                0x3C, 0x2C, 0x60, 0x21, 0x32, 0x26, 0x26, 0x28};
// Both challenges have the same type, so the compiler does not notice when they are swapped. The
// order differs between functions: generateNtResponse takes the authenticator's challenge first,
// while challengeHash, generateAuthenticatorResponse and checkAuthenticatorResponse take the
// peer's first.
const MsChapChallenge peerChallenge = {0x21, 0x40, 0x23, 0x24, 0x25, 0x5E, 0x26, 0x2A,
                                       0x28, 0x29, 0x5F, 0x2B, 0x3A, 0x33, 0x7C, 0x7E};
const char* const expectedNtResponse = "82309ecd8d708b5ea08faa3981cd83544233114a3d85d6df";
// The text is the prefix S= and 40 hex digits for the 20 bytes of a SHA-1 digest, 42 characters in
// all. The rows with wrong responses are small changes to this string.
const char* const expectedAuthenticatorResponse = "S=407A5589115FD0D6209F510FE9C04566932CDA56";

} // namespace

class TestPppCrypto : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void digestsMatchTheirRfcs_data();
    void digestsMatchTheirRfcs();
    void digestOfPiecesEqualsDigestOfTheWhole();
    void desSpreadsASevenByteKeyWithParity();
    void chapMd5HashesIdSecretAndChallenge_data();
    void chapMd5HashesIdSecretAndChallenge();
    void msChapV2MatchesRfc2759Vectors();
    void msChapV2ServerCheckRejectsWrongResponses_data();
    void msChapV2ServerCheckRejectsWrongResponses();
    void passwordHashUsesUtf16();
    void domainIsLeftOutOfTheChallengeHash();
    void successMessagesParse_data();
    void successMessagesParse();
    void failureMessagesParse_data();
    void failureMessagesParse();
};

// The input column holds plain text, not hex, unlike most byte columns in these tests; the digest
// column is hex in lower case, as hexOf writes it.
void TestPppCrypto::digestsMatchTheirRfcs_data() {
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("digest");
    // RFC 1320 A.5, RFC 1321 A.5, FIPS 180 example.
    QTest::newRow("md4 empty") << "md4" << QByteArray()
                               << QByteArray("31d6cfe0d16ae931b73c59d7e0c089c0");
    QTest::newRow("md4 abc") << "md4" << QByteArray("abc")
                             << QByteArray("a448017aaf21d8525fc10ae87aa6729d");
    QTest::newRow("md4 message digest")
        << "md4" << QByteArray("message digest") << QByteArray("d9130a8164549fe818874806e1c7014b");
    QTest::newRow("md5 empty") << "md5" << QByteArray()
                               << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("md5 abc") << "md5" << QByteArray("abc")
                             << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("sha1 abc") << "sha1" << QByteArray("abc")
                              << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
}

void TestPppCrypto::digestsMatchTheirRfcs() {
    QFETCH(QString, algorithm);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, digest);
    // The digest functions take a list of pieces, so even a single input is passed in braces. An
    // algorithm name other than md4 or md5 ends up at SHA-1, so a row for a new digest needs a
    // branch of its own.
    const Bytes data = tunneltest::bytes(input);
    QByteArray actual;
    if (algorithm == "md4")
        actual = hexOf(md4({data}));
    else if (algorithm == "md5")
        actual = hexOf(md5({data}));
    else
        actual = hexOf(sha1({data}));
    QCOMPARE(actual, digest);
}

// Callers can hash several fields without joining them first. The split of 3 and 2 bytes must
// leave no trace in the digest: no padding and no length between the pieces.
void TestPppCrypto::digestOfPiecesEqualsDigestOfTheWhole() {
    const Bytes a = hex("01 02 03");
    const Bytes b = hex("04 05");
    const Bytes whole = hex("01 02 03 04 05");
    QCOMPARE(hexOf(sha1({a, b})), hexOf(sha1({whole})));
    QCOMPARE(hexOf(md5({a, b})), hexOf(md5({whole})));
    QCOMPARE(hexOf(md4({a, b})), hexOf(md4({whole})));
}

// DES wants eight key bytes with seven key bits and one odd parity bit each. The first byte here,
// 0x12, starts with the bits 0001001; they hold two ones, so the parity bit is 1 and the result is
// 0x13. The bit left over and the first six bits of 0x69 make 0011010, three ones, so parity 0 and
// 0x34.
void TestPppCrypto::desSpreadsASevenByteKeyWithParity() {
    // The classic DES example: key 13 34 57 79 9B BC DF F1 is these 56 bits with parity added.
    const Bytes key = hex("12695bc9b7b7f8");
    const Bytes clear = hex("0123456789abcdef");
    // The spans have a fixed extent and are built from a bare pointer, so the hex strings above
    // must really give 7 and 8 bytes; nothing here checks it.
    const DesBlock cipher = desEncrypt7(std::span<const std::uint8_t, 7>(key.data(), 7),
                                        std::span<const std::uint8_t, 8>(clear.data(), 8));
    QCOMPARE(hexOf(cipher), QByteArray("85e813540f0ab405"));
}

void TestPppCrypto::chapMd5HashesIdSecretAndChallenge_data() {
    QTest::addColumn<int>("identifier");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QByteArray>("response");
    QTest::newRow("typical") << 0x2a << QByteArray("squeamish ossifrage")
                             << QByteArray("00112233445566778899aabbccddeeff")
                             << QByteArray("7f297f4a8f8f819b35e6cc581a9120f5");
    // With no secret and no challenge the hash input is just the identifier, so the expected value
    // is the MD5 of a single zero byte. It shows that the identifier is hashed as one raw byte and
    // not as text.
    QTest::newRow("empty secret and challenge")
        << 0 << QByteArray() << QByteArray() << QByteArray("93b885adfe0da089cdf634904fd59f71");
}

void TestPppCrypto::chapMd5HashesIdSecretAndChallenge() {
    QFETCH(int, identifier);
    QFETCH(QByteArray, secret);
    QFETCH(QByteArray, challenge);
    QFETCH(QByteArray, response);
    const Bytes challengeBytes = hex(challenge.constData());
    const auto digest = chapMd5Response(static_cast<std::uint8_t>(identifier), secret.toStdString(),
                                        challengeBytes);
    QCOMPARE(hexOf(digest), response);
}

void TestPppCrypto::msChapV2MatchesRfc2759Vectors() {
    const NtHash hash = ntPasswordHash("clientPass");
    QCOMPARE(hexOf(hash), QByteArray("44ebba8d5312b8d611474411f56989ae"));
    // The hash of the hash is an intermediate value of the authenticator response, so checking it
    // separately tells a wrong MD4 step from a wrong SHA-1 step later on.
    QCOMPARE(hexOf(md4({hash})), QByteArray("41c00c584bd2d91c4017a2a12fa59f3f"));
    // Only 8 bytes of the SHA-1 over both challenges and the user name are kept, because they
    // become the block that DES encrypts for the NT response.
    QCOMPARE(hexOf(challengeHash(peerChallenge, authenticatorChallenge, "User")),
             QByteArray("d02e4386bce91226"));
    const NtResponse response =
        generateNtResponse(authenticatorChallenge, peerChallenge, "User", hash);
    QCOMPARE(hexOf(response), QByteArray(expectedNtResponse));
    QCOMPARE(QString::fromStdString(generateAuthenticatorResponse(hash, response, peerChallenge,
                                                                  authenticatorChallenge, "User")),
             QString::fromLatin1(expectedAuthenticatorResponse));
    QVERIFY(checkAuthenticatorResponse(hash, response, peerChallenge, authenticatorChallenge,
                                       "User", expectedAuthenticatorResponse));
    // Lower-case digits prove the same thing.
    QVERIFY(checkAuthenticatorResponse(hash, response, peerChallenge, authenticatorChallenge,
                                       "User", "S=407a5589115fd0d6209f510fe9c04566932cda56"));
}

void TestPppCrypto::msChapV2ServerCheckRejectsWrongResponses_data() {
    QTest::addColumn<QString>("received");
    QTest::newRow("one digit off") << "S=407A5589115FD0D6209F510FE9C04566932CDA57";
    QTest::newRow("too short") << "S=407A5589115FD0D6209F510FE9C04566932CDA5";
    QTest::newRow("too long") << "S=407A5589115FD0D6209F510FE9C04566932CDA566";
    // Two zeros are added so that the text still has 42 characters. A check of the length alone
    // would let it through; only the missing S= gives it away.
    QTest::newRow("no prefix") << "407A5589115FD0D6209F510FE9C04566932CDA5600";
    QTest::newRow("not hexadecimal") << "S=407A5589115FD0D6209F510FE9C04566932CDAZZ";
    QTest::newRow("empty") << "";
}

void TestPppCrypto::msChapV2ServerCheckRejectsWrongResponses() {
    QFETCH(QString, received);
    const NtHash hash = ntPasswordHash("clientPass");
    // The response is computed afresh from the right password, so the received text is the one
    // thing wrong in the first check, and the password hash the one thing wrong in the second.
    const NtResponse response =
        generateNtResponse(authenticatorChallenge, peerChallenge, "User", hash);
    QVERIFY(!checkAuthenticatorResponse(hash, response, peerChallenge, authenticatorChallenge,
                                        "User", received.toStdString()));
    // The right answer for another password does not pass either.
    QVERIFY(!checkAuthenticatorResponse(ntPasswordHash("clientPasS"), response, peerChallenge,
                                        authenticatorChallenge, "User",
                                        expectedAuthenticatorResponse));
}

void TestPppCrypto::passwordHashUsesUtf16() {
    // "é€😀" in UTF-16LE: E9 00, AC 20, and the surrogate pair 3D D8 00 DE.
    const Bytes utf16 = hex("e900ac203dd800de");
    // The last character, U+1F600, lies above U+FFFF and needs two UTF-16 units. Taking away
    // 0x10000 leaves 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give
    // DE00, both stored low byte first.
    QCOMPARE(hexOf(ntPasswordHash("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")), hexOf(md4({utf16})));
    // A malformed byte stands for U+FFFD rather than being dropped or read past.
    QCOMPARE(hexOf(ntPasswordHash("a\xff")), hexOf(md4({hex("6100fdff")})));
    // A three-byte sequence cut after two bytes gives two replacement characters, one for each
    // stray byte, and not one for the whole sequence.
    QCOMPARE(hexOf(ntPasswordHash("\xe2\x82")), hexOf(md4({hex("fdfffdff")})));
}

void TestPppCrypto::domainIsLeftOutOfTheChallengeHash() {
    // The expected value is the same as for plain "User" in the vector test above, because both
    // ends must hash the same name whether or not a domain was typed in front of it.
    QCOMPARE(hexOf(challengeHash(peerChallenge, authenticatorChallenge, "CORP\\User")),
             QByteArray("d02e4386bce91226"));
    QCOMPARE(QString::fromStdString(std::string(userNameWithoutDomain("ravelmesh03\\alice"))),
             QStringLiteral("alice"));
    QCOMPARE(QString::fromStdString(std::string(userNameWithoutDomain("alice"))),
             QStringLiteral("alice"));
}

void TestPppCrypto::successMessagesParse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");
    QTest::newRow("bare") << QString::fromLatin1(expectedAuthenticatorResponse) << true << "";
    QTest::newRow("with message") << QString::fromLatin1(expectedAuthenticatorResponse) +
                                         " M=Welcome home"
                                  << true << "Welcome home";
    QTest::newRow("short") << "S=407A" << false << "";
    // After the 40 digits the text must end or go on with a separate message field; a character
    // that directly follows the digits makes the whole text invalid.
    QTest::newRow("garbage after")
        << QString::fromLatin1(expectedAuthenticatorResponse) + "X" << false << "";
}

void TestPppCrypto::successMessagesParse() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, message);
    const auto success = parseMsChapSuccess(text.toStdString());
    QCOMPARE(success.has_value(), valid);
    if (success) {
        // The parsed response keeps its S= prefix, so it has the form that
        // checkAuthenticatorResponse expects.
        QCOMPARE(QString::fromStdString(success->authenticatorResponse),
                 QString::fromLatin1(expectedAuthenticatorResponse));
        QCOMPARE(QString::fromStdString(success->message), message);
    }
}

void TestPppCrypto::failureMessagesParse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<int>("dialError");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong password")
        << "E=691 R=0 C=00112233445566778899AABBCCDDEEFF V=3 M=Authentication failure" << true
        << 691 << false << 691 << "Authentication failure";
    QTest::newRow("retry allowed, no message")
        << "E=691 R=1 C=00112233445566778899aabbccddeeff V=3" << true << 691 << true << 691 << "";
    QTest::newRow("account disabled") << "E=647 R=0 V=3" << true << 647 << false << 647 << "";
    QTest::newRow("password expired")
        << "E=648 R=0 V=3 M=expired" << true << 648 << false << 648 << "expired";
    QTest::newRow("no dial-in permission") << "E=649 R=0" << true << 649 << false << 649 << "";
    // Here error and dialError differ: the parser reports the server's 646 unchanged, and
    // dialErrorForMsChapFailure then maps it to 691. The codes 647, 648 and 649 map to themselves.
    QTest::newRow("other code counts as refused")
        << "E=646 R=0 V=3" << true << 646 << false << 691 << "";
    QTest::newRow("no error code") << "R=0 V=3" << false << 0 << false << 0 << "";
    QTest::newRow("code not a number") << "E=6x1 R=0" << false << 0 << false << 0 << "";
    // The challenge may be left out, as in the E=647 row, but one that is present has to be
    // complete: 4 digits instead of 32 refuse the whole message.
    QTest::newRow("short challenge") << "E=691 R=0 C=0011" << false << 0 << false << 0 << "";
    QTest::newRow("unknown field") << "E=691 Q=1" << false << 0 << false << 0 << "";
    QTest::newRow("empty") << "" << false << 0 << false << 0 << "";
}

void TestPppCrypto::failureMessagesParse() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, error);
    QFETCH(bool, retry);
    QFETCH(int, dialError);
    QFETCH(QString, message);
    const auto failure = parseMsChapFailure(text.toStdString());
    QCOMPARE(failure.has_value(), valid);
    // Refused rows stop here, so the zeros and empty texts in their remaining columns are fillers
    // that are not compared.
    if (!failure)
        return;
    QCOMPARE(failure->error, error);
    QCOMPARE(failure->retryAllowed, retry);
    QCOMPARE(dialErrorForMsChapFailure(failure->error), dialError);
    QCOMPARE(QString::fromStdString(failure->message), message);
}

QTEST_GUILESS_MAIN(TestPppCrypto)
#include "tst_ppp_crypto.moc"
