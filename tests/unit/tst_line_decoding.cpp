// Line-address and credential decoding against fields encoded by an independent implementation
// of the service side (Python), and round trips through the service-side encoders.

#include "service/base64_text.h"
#include "service/line_decoding.h"
#include "service/line_encoding.h"
#include "support/settings.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;
using vantor::ProtocolSettings;

namespace {

// Builds settings in which just the four credential members are chosen; the others, addressPasses
// among them, keep the defaults of ProtocolSettings. dropBefore counts passes from 1: with three
// passes, 1 drops ahead of the first and 3 ahead of the last, while 3 with two passes names a pass
// that does not exist.
ProtocolSettings credentialSettings(int decodes, const QList<int>& passes, int dropBefore,
                                    int dropCount) {
    ProtocolSettings p;
    p.credentialBase64Decodes = decodes;
    p.credentialPasses = passes;
    p.credentialDropBefore = dropBefore;
    p.credentialDropCount = dropCount;
    return p;
}

// Draws each code unit from 0 to highest inclusive, so control characters and NUL occur too, and
// with a highest of 0xffff also unpaired surrogates. bounded() excludes its upper limit, hence the
// + 1, done in int so that 0xffff becomes 65536 instead of wrapping to 0. The generator comes by
// reference: every call continues the same sequence, and a fixed seed repeats the whole run.
QString randomText(QRandomGenerator& random, qsizetype length, char16_t highest) {
    QString text;
    for (qsizetype i = 0; i < length; ++i)
        text.append(QChar(char16_t(random.bounded(int(highest) + 1))));
    return text;
}

} // namespace

// Each _data function supplies the rows that the test of the same name reads with QFETCH. The
// tables of fixed fields carry their own settings, so editing the configuration file cannot
// invalidate them; m_demo serves the round trips and the two tests of unusual characters. It is
// written once, in initTestCase, and only read or copied afterwards.
class TestLineDecoding : public QObject {
    Q_OBJECT

    ProtocolSettings m_demo;

    // Turns a row name of roundTrip_data into settings. It starts from a copy of m_demo and a
    // branch changes what it needs; "demo" has no branch and gets the copy as it is. A new row
    // name therefore needs a branch here, or it repeats the demo case.
    ProtocolSettings configNamed(const QString& name) const {
        ProtocolSettings p = m_demo;
        if (name == u"one pass") {
            // Only the address side changes; the credential members stay as loaded from the file.
            p.addressPasses = {4};
        } else if (name == u"blocks of 1") {
            // The smallest block size, repeated, with the drop members still those of the file.
            p.addressPasses = {1, 1, 1};
            p.credentialPasses = {1, 1};
        } else if (name == u"long blocks") {
            // The 200 is larger than the longest text roundTrip makes, which has 100 characters,
            // so blocks that the text does not fill are covered as well.
            p.addressPasses = {60, 200};
            p.credentialPasses = {90, 35};
        } else if (name == u"no passes") {
            // This assignment replaces the whole copy of m_demo, so the address passes fall back
            // to the default of ProtocolSettings. The branches below that want their own address
            // passes must set them after the assignment, or it would overwrite them.
            p = credentialSettings(3, {}, 1, 5);
        } else if (name == u"drop first") {
            p = credentialSettings(0, {5, 2}, 1, 2);
            p.addressPasses = {2, 9};
        } else if (name == u"drop last") {
            p = credentialSettings(1, {3, 8, 6}, 3, 7);
            p.addressPasses = {3, 8, 6};
        } else if (name == u"drop nothing") {
            // A drop position inside the passes with a count of 0: nothing may be removed.
            p = credentialSettings(2, {6, 4, 9}, 2, 0);
            p.addressPasses = {1, 2, 3, 4};
        } else if (name == u"drop past the passes") {
            // Two passes with a drop ahead of a third: the position is never reached, so encoder
            // and decoder must agree on leaving the text whole.
            p = credentialSettings(1, {3, 8}, 3, 4);
            p.addressPasses = {11};
        }
        return p;
    }

private Q_SLOTS:
    // Qt Test runs this once before the other tests, and a failure here keeps them from running,
    // so none of them sees an unloaded m_demo.
    void initTestCase() {
        // The environment variable wins; unset or empty, it gives way to the file in the source
        // tree, which QFINDTESTDATA looks up.
        QString path = qEnvironmentVariable("VANTOR_CONFIG");
        if (path.isEmpty())
            path = QFINDTESTDATA("../../etc/vantor.conf");
        const vantor::SettingsResult loaded = vantor::loadSettingsFile(path);
        QVERIFY2(loaded.settings, qPrintable(loaded.error));
        m_demo = loaded.settings->protocol;
    }

    void lineAddress_data() {
        QTest::addColumn<QList<int>>("passes");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("field");
        const QList<int> demo{7, 5, 3};
        QTest::newRow("7,5,3 dotted quad")
            << demo << u"10.0.0.1"_s << u"kVTFEVGVlJCTkhRNYWtVOQ=="_s;
        QTest::newRow("7,5,3 host name")
            << demo << u"vpn-07.example.net"_s << u"kVXhVWkRzVDUVR5NYlZZMFdWY3hkMkpIVlhWaWJWWXc="_s;
        QTest::newRow("7,5,3 padded twice")
            << demo << u"203.113.254.9"_s << u"la3hxVGV3BCUlhhOZVRSNVRsUlJkVTlSUFQwPQ=="_s;
        QTest::newRow("7,5,3 empty") << demo << QString() << QString();
        // A text much shorter than the blocks: the passes must cope with a block that is only
        // partly filled.
        QTest::newRow("7,5,3 one character") << demo << u"x"_s << u"T1RVDA=OVpRP"_s;
        QTest::newRow("7,5,3 latin-1") << demo << u"host\u00e9\u00ff"_s << u"lbVJQWTVWM1Ymlg9"_s;
        const QList<int> four{4};
        QTest::newRow("4 dotted quad") << four << u"10.0.0.1"_s << u"MC4wMTAuLjE="_s;
        QTest::newRow("4 host name")
            << four << u"vpn-07.example.net"_s << u"LTA3dnBuLmV4YW1wbGUubmV0"_s;
        QTest::newRow("4 padded") << four << u"203.113.254.9"_s << u"LjExMjAzMy4yNTQuOQ=="_s;
        QTest::newRow("4 short") << four << u"x"_s << u"eA=="_s;
        QTest::newRow("4 latin-1") << four << u"host\u00e9\u00ff"_s << u"dOn/aG9z"_s;
        const QList<int> twoThirty{2, 30};
        QTest::newRow("2,30 dotted quad") << twoThirty << u"10.0.0.1"_s << u"RBTVdU1DNHdMakU9"_s;
        QTest::newRow("2,30 host name")
            << twoThirty << u"vpn-07.example.net"_s << u"5CZGdUxUQTNMbVY0WVcxd2JHVXVibVYw"_s;
        QTest::newRow("2,30 short") << twoThirty << u"x"_s << u"E9ZUPQ=="_s;
        // With an empty pass list the address travels unchanged: field and address are the same
        // text, without even a Base64 step.
        QTest::newRow("no passes") << QList<int>() << u"10.0.0.1"_s << u"10.0.0.1"_s;
    }

    void lineAddress() {
        QFETCH(QList<int>, passes);
        QFETCH(QString, address);
        QFETCH(QString, field);
        // A fresh object with only the address passes set, so the expected fields depend on
        // nothing but the row.
        ProtocolSettings protocol;
        protocol.addressPasses = passes;
        QCOMPARE(vantor::decodeLineAddress(field, protocol), address);
        // Address encoding has no random part, so the field can be compared exactly in both
        // directions.
        QCOMPARE(vantor::encodeLineAddress(address, protocol), field);
    }

    // Pieces whose dropped characters were filled at random by the encoder.
    void credential_data() {
        QTest::addColumn<int>("decodes");
        QTest::addColumn<QList<int>>("passes");
        QTest::addColumn<int>("dropBefore");
        QTest::addColumn<int>("dropCount");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("piece");
        const QList<int> demo{6, 4, 9};
        QTest::newRow("demo ascii")
            << 2 << demo << 2 << 3 << u"s3cret!"_s
            << u"Y0VOVGJVWjBUMFpvZEZadFZHNVNWbFpFUVRWWFZFNTNWSGM5UFE9PQ=="_s;
        // An empty password still gives a piece that is not empty, because the filler characters
        // are encoded with it.
        QTest::newRow("demo empty") << 2 << demo << 2 << 3 << QString() << u"VjJwQ2J3PT0="_s;
        QTest::newRow("demo latin-1")
            << 2 << demo << 2 << 3 << u"p\u00e4ssw\u00f6rd"_s
            << u"Y0V0aGJWWjBXbWs1TUZkdFZGaHdhVlpyVlRWWFZFRTFWWGM5UFE9PQ=="_s;
        QTest::newRow("demo long")
            << 2 << demo << 2 << 3 << u"a very long dial password 0123456789"_s
            << u"TUhoaGJFbDZUVmRLZFZkWFlVUktZVTFZUWtsV01WcFBVVEF4YzJOR2JGUmhiRnBMV1d0a2IyRldSWGRU"
               "YWs1WVZtMW9VRnBYTVZKbFZUbFpZa2RHVWsxRldYcFdSbHBUVTIxV2NrNVZWbGRXUlhCUVdsY3hhazFS"
               "UFQwPQ=="_s;
        const QList<int> five{5};
        QTest::newRow("drop first ascii")
            << 0 << five << 1 << 2 << u"s3cret!"_s << u"qJmV0IQczNjc=="_s;
        // The smallest case of the drop: no plain decodes, two characters in the piece and a
        // dropCount of 2, which leaves an empty text for the single pass.
        QTest::newRow("drop first empty") << 0 << five << 1 << 2 << QString() << u"a7"_s;
        QTest::newRow("drop first latin-1")
            << 0 << five << 1 << 2 << u"p\u00e4ssw\u00f6rd"_s << u"Sb3f2cmcORzcQ="_s;
        QTest::newRow("drop first long")
            << 0 << five << 1 << 2 << u"a very long dial password 0123456789"_s
            << u"0HXJ5IGYSB2ZxvbmcgZGlhbCBwYXNzd29yZCAwMTIzNDU2Nzg5"_s;
        const QList<int> threeEight{3, 8};
        // The drop position 3 lies beyond the two passes, so the dropCount of 4 must have no
        // effect.
        QTest::newRow("drop past the passes")
            << 1 << threeEight << 3 << 4 << u"s3cret!"_s << u"V01FWTIxbFJQVDFqZWs1cQ=="_s;
        QTest::newRow("drop past the passes, latin-1")
            << 1 << threeEight << 3 << 4 << u"p\u00e4ssw\u00f6rd"_s
            << u"bU1tWXpOTnRVVDFqVDFKNg=="_s;
        // No passes, hence no pass to drop ahead of: the dropCount of 5 must not shorten the text
        // between the three plain decodes.
        QTest::newRow("plain decodes only")
            << 3 << QList<int>() << 1 << 5 << u"s3cret!"_s << u"WTNwT2FtTnRWakJKVVQwOQ=="_s;
        QTest::newRow("plain decodes only, long")
            << 3 << QList<int>() << 1 << 5 << u"a very long dial password 0123456789"_s
            << u"V1ZOQ01scFlTalZKUjNoMlltMWpaMXBIYkdoaVEwSjNXVmhPZW1ReU9YbGFRMEYzVFZSSmVrNUVWVE"
               "pPZW1jMQ=="_s;
    }

    void credential() {
        QFETCH(int, decodes);
        QFETCH(QList<int>, passes);
        QFETCH(int, dropBefore);
        QFETCH(int, dropCount);
        QFETCH(QString, piece);
        const ProtocolSettings protocol =
            credentialSettings(decodes, passes, dropBefore, dropCount);
        // Only decoding is checked. The filler in these pieces was random, so encoding the
        // password again would not reproduce them.
        QTEST(vantor::decodeCredential(piece, protocol), "password");
    }

    // Without a generator the filled characters are "A", so the piece is reproducible.
    void credentialFixedFill_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("piece");
        QTest::newRow("ascii") << u"s3cret!"_s
                               << u"Y0VOVGJVWjBVVlZHUWxadFZHNVNWbFpFUVRWWFZFNTNWSGM5UFE9PQ=="_s;
        QTest::newRow("latin-1") << u"p\u00e4ssw\u00f6rd"_s
                                 << u"Y0V0aGJWWjBVVlZHUWxkdFZGaHdhVlpyVlRWWFZFRTFWWGM5UFE9PQ=="_s;
        QTest::newRow("empty") << QString() << u"VVZWR1FnPT0="_s;
    }

    void credentialFixedFill() {
        QFETCH(QString, password);
        QFETCH(QString, piece);
        // The values are spelled out instead of taken from m_demo, since the expected pieces hold
        // for exactly these.
        const ProtocolSettings protocol = credentialSettings(2, {6, 4, 9}, 2, 3);
        QCOMPARE(vantor::encodeCredential(password, protocol), piece);
        QCOMPARE(vantor::decodeCredential(piece, protocol), password);
    }

    void dialUser_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("piece");
        QTest::newRow("plain") << u"dialer01"_s << u"WkdsaGJHVnlNREU9"_s;
        QTest::newRow("padded") << u"user@example"_s << u"ZFhObGNrQmxlR0Z0Y0d4bA=="_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void dialUser() {
        QFETCH(QString, user);
        QFETCH(QString, piece);
        QCOMPARE(vantor::encodeDialUser(user), piece);
        // The user name is Base64 applied twice and takes no protocol settings, so two plain
        // decodes recover it.
        QCOMPARE(vantor::base64Decode(vantor::base64Decode(piece)), user);
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("config");
        for (const char* name : {"demo", "one pass", "blocks of 1", "long blocks", "no passes",
                                 "drop first", "drop last", "drop nothing", "drop past the passes"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void roundTrip() {
        QFETCH(QString, config);
        const ProtocolSettings protocol = configNamed(config);
        // The fixed seed gives every row the same start and makes a failure repeatable.
        QRandomGenerator random(20240611);
        // Running through every length from 0 to 100 meets each remainder of the Base64 groups of
        // three bytes, and texts both shorter and longer than the small blocks.
        for (qsizetype length = 0; length <= 100; ++length) {
            // First ASCII only, then all of Latin-1, the widest range the encoders can carry.
            for (const char16_t highest : {u'\u007f', u'\u00ff'}) {
                const QString text = randomText(random, length, highest);
                const QString field = vantor::encodeLineAddress(text, protocol);
                QCOMPARE(vantor::decodeLineAddress(field, protocol), text);
                // The filler is drawn from the same generator as the texts, so an added or removed
                // call changes all later texts of the row.
                const QString piece = vantor::encodeCredential(text, protocol, &random);
                QCOMPARE(vantor::decodeCredential(piece, protocol), text);
                // The same text with the fixed filler: the decoder may not depend on which
                // characters it drops.
                QCOMPARE(
                    vantor::decodeCredential(vantor::encodeCredential(text, protocol), protocol),
                    text);
                const QString user = vantor::encodeDialUser(text);
                QCOMPARE(vantor::base64Decode(vantor::base64Decode(user)), text);
            }
        }
    }

    // The encoders take Latin-1 texts; other characters come back as "?".
    void encodersOutsideLatin1() {
        // Each of the two Chinese characters becomes one "?", so the length stays 3 and the
        // Latin-1 "1" survives.
        const QString text = u"线路1"_s;
        QCOMPARE(vantor::decodeLineAddress(vantor::encodeLineAddress(text, m_demo), m_demo),
                 u"??1"_s);
        QCOMPARE(vantor::decodeCredential(vantor::encodeCredential(text, m_demo), m_demo),
                 u"??1"_s);
    }

    // Whatever arrives in a reply, decoding ends with one Latin-1 character per byte.
    void decodersAcceptAnything() {
        QRandomGenerator random(7);
        for (int round = 0; round < 500; ++round) {
            // From 0 to 119 arbitrary code units, most of them outside the Base64 alphabet.
            const QString junk = randomText(random, random.bounded(120), u'\uffff');
            for (const QString& decoded : {vantor::decodeLineAddress(junk, m_demo),
                                           vantor::decodeCredential(junk, m_demo)}) {
                // Only the range of the result is checked, not its content; an empty result passes
                // too.
                for (const QChar c : decoded)
                    QVERIFY(c.unicode() <= 0xff);
            }
        }
    }
};

// Only a QCoreApplication is created, so the test runs without a display.
QTEST_GUILESS_MAIN(TestLineDecoding)
#include "tst_line_decoding.moc"
