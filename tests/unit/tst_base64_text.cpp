// The protocol's Base64 decoder and the block exchange of the line decoding.

#include "service/base64_text.h"
#include "service/exchange_pass.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestBase64Text : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("one group") << u"TWFu"_s << u"Man"_s;
        QTest::newRow("one =") << u"TWE="_s << u"Ma"_s;
        QTest::newRow("two =") << u"TQ=="_s << u"M"_s;
        QTest::newRow("remainder 3 unpadded") << u"TWE"_s << u"Ma"_s;
        QTest::newRow("remainder 2 unpadded") << u"TQ"_s << u"M"_s;
        QTest::newRow("remainder 1 alone") << u"T"_s << QString();
        QTest::newRow("group + remainder 1") << u"TWFuT"_s << u"Man"_s;
        QTest::newRow("group + remainder 2") << u"TWFuTQ"_s << u"ManM"_s;
        QTest::newRow("group + remainder 3") << u"TWFuTWE"_s << u"ManMa"_s;
        QTest::newRow("padded sentence") << u"SGVsbG8sIHdvcmxkIQ=="_s << u"Hello, world!"_s;
        QTest::newRow("= only") << u"="_s << QString();
        QTest::newRow("== only") << u"=="_s << QString();
        // Only two "=" are dropped; a third counts as a character of value 0.
        QTest::newRow("=== only") << u"==="_s << QString();
        QTest::newRow("three =") << u"QQ==="_s << u"A\u0000"_s;
        // Bytes above 127 are Latin-1 characters, never UTF-8 sequences.
        QTest::newRow("high bytes") << u"gIH/"_s << u"\u0080\u0081\u00ff"_s;
        QTest::newRow("e acute byte") << u"6Q=="_s << u"\u00e9"_s;
        QTest::newRow("+ and /") << u"/+/+"_s << u"\u00ff\u00ef\u00fe"_s;
        // Characters outside the alphabet are not skipped: they take a place with value 0.
        QTest::newRow("line break") << u"TW\nFu"_s << u"M`\u0005"_s;
        QTest::newRow("space") << u"TW Fu"_s << u"M`\u0005"_s;
        QTest::newRow("inner =") << u"TW=u"_s << u"M`."_s;
        QTest::newRow("asterisk") << u"T*Fu"_s << u"L\u0001n"_s;
        QTest::newRow("non-latin") << u"TWFu中A"_s << u"Man\u0000"_s;
    }

    void decode() {
        QFETCH(QString, text);
        QTEST(vantor::base64Decode(text), "expected");
    }

    void encodeEveryByte() {
        QString all;
        for (int c = 0; c < 256; ++c)
            all.append(QChar(char16_t(c)));
        for (qsizetype n = 0; n <= all.size(); ++n) {
            const QString text = all.right(n);
            const QString encoded = vantor::base64Encode(text);
            QCOMPARE(encoded, QString::fromLatin1(text.toLatin1().toBase64()));
            QCOMPARE(vantor::base64Decode(encoded), text);
        }
    }

    void encodeOutsideLatin1() {
        QCOMPARE(vantor::base64Decode(vantor::base64Encode(u"a€b"_s)), u"a?b"_s);
    }

    void exchangeBlocks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("blockLength");
        QTest::addColumn<QString>("expected");
        const QString s = u"abcdefghijk"_s;
        QTest::newRow("empty") << QString() << 4 << QString();
        QTest::newRow("shorter than L") << s.left(3) << 4 << u"abc"_s;
        QTest::newRow("exactly L") << s.left(4) << 4 << u"abcd"_s;
        QTest::newRow("L + 1") << s.left(5) << 4 << u"eabcd"_s;
        QTest::newRow("between L and 2L") << s.left(7) << 4 << u"efgabcd"_s;
        QTest::newRow("exactly 2L") << s.left(8) << 4 << u"efghabcd"_s;
        QTest::newRow("2L + 1") << s.left(9) << 4 << u"efghabcdi"_s;
        QTest::newRow("longer") << s << 4 << u"efghabcdijk"_s;
        QTest::newRow("L = 1") << s.left(3) << 1 << u"bac"_s;
        QTest::newRow("L = 0") << s << 0 << s;
        QTest::newRow("negative L") << s << -3 << s;
    }

    void exchangeBlocks() {
        QFETCH(QString, text);
        QFETCH(int, blockLength);
        QFETCH(QString, expected);
        QCOMPARE(vantor::exchangeBlocks(text, blockLength), expected);
        QCOMPARE(vantor::restoreBlocks(expected, blockLength), text);
    }

    // The exchange must be invertible for every length, or encoded fields would not decode.
    void restoreInvertsExchange() {
        QString source;
        for (int i = 0; i < 40; ++i)
            source.append(QChar(char16_t(u'!' + i)));
        for (int blockLength = -1; blockLength <= 21; ++blockLength) {
            for (qsizetype n = 0; n <= source.size(); ++n) {
                const QString s = source.left(n);
                QCOMPARE(vantor::restoreBlocks(vantor::exchangeBlocks(s, blockLength), blockLength),
                         s);
                QCOMPARE(vantor::exchangeBlocks(vantor::restoreBlocks(s, blockLength), blockLength),
                         s);
            }
        }
    }

    void exchangePassDecodesAfterExchange_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("blockLength");
        QTest::addColumn<QString>("expected");
        // "TWFu" exchanged in blocks of 2 is "FuTW"; "FuTW" gives "Man".
        QTest::newRow("blocks of 2") << u"FuTW"_s << 2 << u"Man"_s;
        QTest::newRow("swap of 2L") << u"E=TW"_s << 2 << u"Ma"_s;
        // Between L and 2L the exchange is a rotation; the padding sits inside until it is undone.
        QTest::newRow("rotation") << u"WE=T"_s << 3 << u"Ma"_s;
        QTest::newRow("short unchanged") << u"TWE="_s << 4 << u"Ma"_s;
        QTest::newRow("empty") << QString() << 3 << QString();
    }

    void exchangePassDecodesAfterExchange() {
        QFETCH(QString, text);
        QFETCH(int, blockLength);
        QFETCH(QString, expected);
        QCOMPARE(vantor::exchangePass(text, blockLength), expected);
        QCOMPARE(
            vantor::exchangePass(vantor::encodeExchangePass(expected, blockLength), blockLength),
            expected);
    }
};

QTEST_GUILESS_MAIN(TestBase64Text)
#include "tst_base64_text.moc"
