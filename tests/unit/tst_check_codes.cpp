// Digests and derived keys against values computed independently (Python hashlib).

#include "service/derived_keys.h"
#include "service/md5_hex.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using vantor::ProtocolSettings;

namespace {

// Compares MD5 digests, sign-in keys, check keys and the final code with fixed expected values,
// and then checks the token's shape on random input. Functions ending in _data fill a table, and
// QtTest runs the function of the same name once per row. The key test follows the real chain:
// user and password give the sign-in keys, those give the check keys, and those give the code. No
// state passes between tests, since settings are built afresh wherever they are needed.
ProtocolSettings saltsOf(const QString& set) {
    ProtocolSettings p;
    // Only the exact name "demo" picks these values. Any other string takes the else branch, so a
    // mistyped name in a row shows up as a key mismatch, not as an unknown set.
    if (set == u"demo") { // the values of etc/vantor.conf
        p.saltA = u"qzvp"_s;
        p.saltB = u"lnkey"_s;
        p.saltC = u"derivek"_s;
        p.saltD = u"checkey"_s;
        p.codeDigits = u"527"_s;
        p.tokenCut = 5;
    } else {
        p.saltA = u"abcd"_s;
        p.saltB = u"efghi"_s;
        p.saltC = u"jklmnop"_s;
        p.saltD = u"qrstuvw"_s;
        p.codeDigits = u"000"_s;
        p.tokenCut = 0;
    }
    return p;
}

} // namespace

class TestCheckCodes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected digests are in lower case because QCOMPARE on strings is case-sensitive.
    void md5Hex_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        // RFC 1321, appendix A.5
        QTest::newRow("empty") << QString() << u"d41d8cd98f00b204e9800998ecf8427e"_s;
        QTest::newRow("a") << u"a"_s << u"0cc175b9c0f1b6a831c399e269772661"_s;
        QTest::newRow("abc") << u"abc"_s << u"900150983cd24fb0d6963f7d28e17f72"_s;
        QTest::newRow("message digest")
            << u"message digest"_s << u"f96b697d7cb7938d525a2f31aaf161d0"_s;
        QTest::newRow("alphabet") << u"abcdefghijklmnopqrstuvwxyz"_s
                                  << u"c3fcd3d76192e4007dfb496cca67e13b"_s;
        // These are 62 bytes (26 + 26 + 10). MD5 must still add a padding byte and an 8-byte
        // length, which no longer fit in one 64-byte block, so a second block is needed.
        QTest::newRow("alphanumeric")
            << u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"_s
            << u"d174ab98d277d9f5a5611c2c9f419d9f"_s;
        // Ten digits repeated eight times make 80 bytes: one full 64-byte block and 16 bytes of a
        // second.
        QTest::newRow("80 digits")
            << u"1234567890"_s.repeated(8) << u"57edf4a22be3c955ac49da2e2107b67a"_s;
        // Non-ASCII names are digested from their UTF-8 bytes, not Latin-1 or UTF-16.
        QTest::newRow("chinese") << u"张伟"_s << u"305be7965375e114a6965c245e1ffc9e"_s;
        // Six characters but seven UTF-8 bytes, because the ü takes two.
        QTest::newRow("umlaut") << u"Müller"_s << u"e35bc0a78f1c870124dfc1bbbd23721f"_s;
        QTest::newRow("mixed") << u"Ünïcødé ñame"_s << u"3cfbdeb4a5ae80a5560007b9cf8f9224"_s;
    }

    void md5Hex() {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(vantor::md5Hex(text), digest);
    }

    // Values in a row must be streamed in the order the columns are added here, with matching
    // types.
    void derivedKeys_data() {
        QTest::addColumn<QString>("salts");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("nameKey");
        QTest::addColumn<QString>("passwordKey");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("firstKey");
        QTest::addColumn<QString>("secondKey");
        QTest::addColumn<QString>("checkCode");

        // Expected values come in as plain char pointers because hex digits are ASCII. The user
        // and password stay QString, since some rows hold non-ASCII names.
        auto row = [](const char* name, const QString& salts, const QString& user,
                      const QString& password, const char* nameKey, const char* passwordKey,
                      const char* token, const char* first, const char* second, const char* code) {
            QTest::newRow(name) << salts << user << password << QString::fromLatin1(nameKey)
                                << QString::fromLatin1(passwordKey) << QString::fromLatin1(token)
                                << QString::fromLatin1(first) << QString::fromLatin1(second)
                                << QString::fromLatin1(code);
        };
        row("demo plain", u"demo"_s, u"alice"_s, u"secret"_s, "95d489080cfcd45d246261f23ac06904",
            "f5dff7a8383b30715d8f922473e03810", "98bea25f", "dc8953f4d27b584a05e718a509edcd2c",
            "15b1d4c68b56198ab612eb7c87e35f95", "bef4a00619accf016e5cfe945279a056");
        // Empty user and password still give full keys, because the salts go into them as well.
        row("demo empty", u"demo"_s, QString(), QString(), "3a06abfa9cf59374944ba4f0332e3445",
            "38a563cbd10ef38c1b2fcfa04204b435", "57be8483", "5e79189cd99fd709ce26cfe312002e2c",
            "f2dee0a45cb9b6bdd2fabd2bb664524e", "953d351dc53bb4c1ab8c0114c786f47b");
        row("demo chinese", u"demo"_s, u"张伟"_s, u"pass word"_s,
            "ede5ab58fa0356a5c5efa2d062ef0fce", "c84cbf8e661b61a92b18dea98012eeed", "89703ee2",
            "c96ac0686c5783fd486880e2c56b5d02", "739374fbe9e2967cfead5736740ba6c6",
            "bc0d5edcc3b97d168aaacbed86d908d4");
        row("demo umlaut", u"demo"_s, u"Müller"_s, u"p@ss"_s, "5ccc92f7a144e2ab1d28813286554b1d",
            "0247c86362efc68887c02581a388a082", "445b580c", "432ebe8b2069e7cb4dd3dd0b89980721",
            "b89668289d7d6b7bfff271d2d09d8b4b", "413ebfffab39d4fb39a3648c34a7fc76");
        // Same user and password as "demo plain", but with the other salts, digits and cut, so
        // each expected value differs from that row.
        row("other plain", u"other"_s, u"alice"_s, u"secret"_s, "4da650a9ab02450a985543b5767bd8d7",
            "334b225db80ae32209b42df6df6e83d4", "38b6f41f", "fc6e2650ab6348e9b39981e19f24d91d",
            "0c1985550a6b30b32f86aef0a096c3c9", "c4dc2d27ace11d0b4a9a66575fc4281d");
        row("other empty", u"other"_s, QString(), QString(), "743b08b8561cc75c4f899c35d6c3c3eb",
            "bd836899a05f44c204ef72f3343d1d72", "acf7ef94", "4234a9bd9c7baa536b987a4e8e93ab4e",
            "5eabf3d5dfdf96bef5c6134c6a0086f3", "dce3f14f9bdea7e51ef6579b451848a5");
        row("other chinese", u"other"_s, u"张伟"_s, u"pass word"_s,
            "9320cda1ce8a59b29cbce56f7365ada5", "a066ad2b03a7ad0b67bf9d4349c0c648", "3b36a05c",
            "af6e56b46b842396153d5106975aa337", "22287346f66537a643f408bfb71c2767",
            "ceb4e3c90af47539bb3caa15148f3ffe");
        row("other umlaut", u"other"_s, u"Müller"_s, u"p@ss"_s, "45b70247228cfadcd942516b32703937",
            "96000440a4df8ab12bb0549e45692a97", "90a48f19", "5f50ed4c6a4614eea330f6f883d125bf",
            "52c5226a15b3f2875eb222b9754320c8", "70a32f6401ed125e3c6259bf93358b09");
    }

    void derivedKeys() {
        QFETCH(QString, salts);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const ProtocolSettings protocol = saltsOf(salts);

        const vantor::SignInKeys signIn = vantor::deriveSignInKeys(user, password, protocol);
        // QTEST compares with the named column of the current row and leaves the function on a
        // mismatch, so the first failure reported is the earliest wrong stage.
        QTEST(signIn.nameKey, "nameKey");
        QTEST(signIn.passwordKey, "passwordKey");
        QTEST(signIn.catalogueToken, "token");

        // The computed keys go on to the next stage. They already equal the row's columns here, or
        // the checks above would have returned.
        const vantor::CheckKeys check =
            vantor::deriveCheckKeys(signIn.nameKey, signIn.passwordKey, protocol);
        QTEST(check.firstKey, "firstKey");
        QTEST(check.secondKey, "secondKey");
        QTEST(vantor::checkCode(check.firstKey, check.secondKey, protocol), "checkCode");
    }

    // A cut at or past the digest's length digests the empty text, still giving 8 digits.
    void tokenCutAtEnd_data() {
        QTest::addColumn<int>("cut");
        QTest::addColumn<QString>("token");
        // A cut of 31 leaves only the last of the 32 digest characters to be digested again.
        QTest::newRow("31") << 31 << u"45c48cce"_s;
        // The same eight digits begin the digest of the empty text in md5Hex_data.
        QTest::newRow("32") << 32 << u"d41d8cd9"_s;
        QTest::newRow("40") << 40 << u"d41d8cd9"_s;
    }

    void tokenCutAtEnd() {
        QFETCH(int, cut);
        ProtocolSettings protocol = saltsOf(u"demo"_s);
        // Overrides the 5 from the demo set, so the cut is all that varies between the rows.
        protocol.tokenCut = cut;
        QTEST(vantor::deriveSignInKeys(u"alice"_s, u"secret"_s, protocol).catalogueToken, "token");
    }

    void tokenAlwaysEightHexDigits() {
        // \z matches only at the very end, whereas $ would also accept a trailing line break.
        static const QRegularExpression hex8(u"\\A[0-9a-f]{8}\\z"_s);
        // A fixed seed repeats the same inputs on each run, so a failing round can be reproduced.
        QRandomGenerator random(1322);
        ProtocolSettings protocol = saltsOf(u"demo"_s);
        for (int round = 0; round < 200; ++round) {
            QString user, password;
            // The start value is drawn once per loop, giving 0 to 11 characters, so empty names
            // occur too. The code units stay below the surrogate range and so always convert to
            // UTF-8.
            for (int i = random.bounded(12); i > 0; --i)
                user.append(QChar(char16_t(random.bounded(0x20, 0x9fff))));
            for (int i = random.bounded(12); i > 0; --i)
                password.append(QChar(char16_t(random.bounded(0x20, 0x7f))));
            // The upper bound is exclusive: cuts run from -2 to 39, which covers negative values
            // and values past the 32 digits.
            protocol.tokenCut = random.bounded(-2, 40);
            const QString token = vantor::deriveSignInKeys(user, password, protocol).catalogueToken;
            QVERIFY2(hex8.match(token).hasMatch(), qPrintable(token));
        }
    }
};

QTEST_GUILESS_MAIN(TestCheckCodes)
#include "tst_check_codes.moc"
