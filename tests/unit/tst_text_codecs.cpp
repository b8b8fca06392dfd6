// The ANSI code page through iconv and the Traditional Chinese conversion through OpenCC.
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"

#include <QtTest>

using namespace vantor;

// Each slot ending in _data fills the table for the slot of the same name without that ending,
// which Qt Test then runs once for each row. The remaining slots build their input themselves.
class TextCodecsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The table is checked in both directions, bytes to text and text to bytes, so a row may only
    // hold bytes that survive the round trip. Bytes that decode to U+FFFD belong in the badBytes
    // table, which is decoded only.
    void gbkDecodes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // "剩余天数:7" and "中国" as GBK bytes.
        QTest::newRow("remaining days")
            << QByteArray("\xca\xa3\xd3\xe0\xcc\xec\xca\xfd:7") << QStringLiteral("剩余天数:7");
        QTest::newRow("area name") << QByteArray("\xd6\xd0\xb9\xfa") << QStringLiteral("中国");
        QTest::newRow("ascii") << QByteArray("error") << QStringLiteral("error");
        // A null QString equals an empty one under QCOMPARE, so this row accepts either from
        // decode.
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("line break kept") << QByteArray("ok\r\n") << QStringLiteral("ok\r\n");
    }

    void gbkDecodes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const IconvAnsiCodec gbk(QStringLiteral("GBK"));
        QVERIFY(gbk.isValid());
        QCOMPARE(gbk.decode(bytes), text);
        QCOMPARE(gbk.encode(text), bytes);
    }

    // The six UTF-8 bytes of the two characters are read as GBK. The result must differ from the
    // original, which rules out UTF-8 detection, and must not be empty, which rules out giving up
    // on odd input.
    void utf8BodyIsNotReadAsUtf8() {
        const IconvAnsiCodec gbk(QStringLiteral("GBK"));
        const QString original = QStringLiteral("中国");
        const QString decoded = gbk.decode(original.toUtf8());
        QVERIFY(decoded != original);
        QVERIFY(!decoded.isEmpty());
    }

    void badBytesBecomeReplacementCharacters_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // The literal is split because a hex escape takes as many hex digits as follow, so "\xffb"
        // would be one escape. The b must survive: decoding resumes right after the bad byte.
        QTest::newRow("invalid lead byte") << QByteArray("a\xff"
                                                         "b")
                                           << QStringLiteral("a\uFFFDb");
        // 0xd6 opens a two-byte character whose second byte is absent. One replacement character
        // stands for it instead of the byte being dropped.
        QTest::newRow("truncated pair at end")
            << QByteArray("ab\xd6") << QStringLiteral("ab\uFFFD");
        // The length is given because the constructor would otherwise stop at the zero byte and
        // yield just "a".
        QTest::newRow("zero byte kept")
            << QByteArray("a\0b", 3)
            << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    }

    void badBytesBecomeReplacementCharacters() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(IconvAnsiCodec(QStringLiteral("GBK")).decode(bytes), text);
    }

    void largeBodyDecodes() {
        const IconvAnsiCodec gbk(QStringLiteral("GBK"));
        const QByteArray chunk("\xd6\xd0\xb9\xfa"
                               "abc");
        QByteArray body;
        for (int i = 0; i < 5000; ++i)
            body += chunk;
        // A chunk has 7 bytes and decodes to 2 + 3 = 5 UTF-16 units, so 35000 bytes give 25000
        // units. With an odd chunk length the byte pairs start at both even and odd offsets.
        QCOMPARE(gbk.decode(body).size(), 5000 * 5);
    }

    void unencodableCharacterBecomesQuestionMark() {
        // The emoji takes two UTF-16 units but must yield one question mark, not one for each
        // surrogate.
        QCOMPARE(IconvAnsiCodec(QStringLiteral("GBK")).encode(QStringLiteral("a\U0001F600b")),
                 QByteArray("a?b"));
    }

    void unknownCodePageFallsBackToLatin1() {
        const IconvAnsiCodec none(QStringLiteral("NO-SUCH-PAGE"));
        QVERIFY(!none.isValid());
        QCOMPARE(none.decode(QByteArray("\xe9t\xe9")), QStringLiteral("été"));
    }

    void toTraditional_data() {
        QTest::addColumn<QString>("simplified");
        QTest::addColumn<QString>("traditional");
        QTest::newRow("line label") << QStringLiteral("当前节点：") << QStringLiteral("當前節點：");
        QTest::newRow("close question")
            << QStringLiteral("VPN正在连接,关闭将断开VPN连接,您确定要关闭吗")
            << QStringLiteral("VPN正在連接,關閉將斷開VPN連接,您確定要關閉嗎");
        // Only the characters change: 服务器 becomes 服務器, not a regional word for the same thing.
        QTest::newRow("refresh failed") << QStringLiteral("无法更新服务器列表，请稍后再试")
                                        << QStringLiteral("無法更新服務器列表，請稍後再試");
        QTest::newRow("batch test") << QStringLiteral("批量测速") << QStringLiteral("批量測速");
        QTest::newRow("pause test") << QStringLiteral("暂停测速") << QStringLiteral("暫停測速");
        QTest::newRow("no ping") << QStringLiteral("禁ping") << QStringLiteral("禁ping");
        QTest::newRow("remaining days") << QStringLiteral("剩余天数") << QStringLiteral("剩餘天數");
        QTest::newRow("next line")
            << QStringLiteral("正在准备连接下一条线路") << QStringLiteral("正在準備連接下一條線路");
        QTest::newRow("cleaning") << QStringLiteral("正在清理缓存和cookies")
                                  << QStringLiteral("正在清理緩存和cookies");
        QTest::newRow("language item") << QStringLiteral("简体中文") << QStringLiteral("簡體中文");
        QTest::newRow("about") << QStringLiteral("关于") << QStringLiteral("關於");
        QTest::newRow("user label") << QStringLiteral("用户名：") << QStringLiteral("用戶名：");
        QTest::newRow("title unchanged")
            << QStringLiteral("Vantor v6.0") << QStringLiteral("Vantor v6.0");
        QTest::newRow("latin and digits")
            << QStringLiteral("Delay(ms) 123") << QStringLiteral("Delay(ms) 123");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("outside the BMP")
            << QStringLiteral("线\U00020000路") << QStringLiteral("線\U00020000路");
    }

    void toTraditional() {
        QFETCH(QString, simplified);
        QFETCH(QString, traditional);
        const OpenccTraditional converter;
        QVERIFY(converter.isValid());
        const QString converted = converter.toTraditional(simplified);
        QCOMPARE(converted, traditional);
        // Equal length holds for these rows because each character maps to one of the same width;
        // the surrogate pair in the last row counts as two on both sides.
        QCOMPARE(converted.size(), simplified.size());
    }
};

QTEST_GUILESS_MAIN(TextCodecsTest)
#include "tst_text_codecs.moc"
