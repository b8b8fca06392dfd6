// The resolver file's original as the broker's journal keeps it: every kind survives the trip
// through one journal word, and a damaged word is refused rather than put back half.

#include "netd/resolv_conf_file.h"

#include <QTest>

using vantor::netd::ResolvConfFile;
using Original = ResolvConfFile::Original;

// addColumn and QFETCH below carry an Original by value, so the type has to be known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(Original)

namespace {

Original original(Original::Kind kind, std::string content = {}, mode_t mode = 0644) {
    Original out;
    out.kind = kind;
    out.content = std::move(content);
    out.mode = mode;
    return out;
}

} // namespace

// Each row of the first test is encoded to a word, decoded again and compared with what went in;
// each row of the second is a hand-made word that decode must answer with an empty optional.
class TestResolvConfFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void damagedWordsRefused_data();
    void damagedWordsRefused();
};

void TestResolvConfFile::roundTrip_data() {
    QTest::addColumn<Original>("kept");
    QTest::newRow("nothing") << original(Original::Kind::Absent);
    QTest::newRow("a file of mode 0640")
        << original(Original::Kind::File, "nameserver 192.168.1.1\nsearch lan\n", 0640);
    QTest::newRow("an empty file") << original(Original::Kind::File, "", 0600);
    // Builds a string of the 256 values 0 to 255, so NUL, space and newline are in it. None of
    // them may reach the word as it is, or the check for white space fails.
    QTest::newRow("bytes of every value") << original(Original::Kind::File, [] {
        std::string all;
        for (int c = 0; c < 256; ++c)
            all += static_cast<char>(c);
        return all;
    }());
    // Exactly MaxSize bytes must still pass; the last row of damagedWordsRefused_data is one byte
    // longer and must not.
    QTest::newRow("the largest file kept")
        << original(Original::Kind::File, std::string(ResolvConfFile::MaxSize, 'x'));
    QTest::newRow("a symbolic link")
        << original(Original::Kind::Link, "../run/systemd/resolve/stub-resolv.conf");
}

void TestResolvConfFile::roundTrip() {
    QFETCH(Original, kept);
    const std::string word = kept.encode();
    QVERIFY(!word.empty());
    // White space inside the word would split it in a journal that separates its words by it.
    QVERIFY(word.find_first_of(" \t\r\n") == std::string::npos);
    const std::optional<Original> back = Original::decode(word);
    QVERIFY(back);
    QVERIFY(*back == kept);
}

void TestResolvConfFile::damagedWordsRefused_data() {
    QTest::addColumn<QString>("word");
    QTest::newRow("empty") << "";
    QTest::newRow("unknown kind") << "fifo:00";
    // "6e6" is one whole byte and half of another; the word is refused rather than cut to "n".
    QTest::newRow("odd number of digits") << "file:0644:6e6";
    QTest::newRow("not a hex digit") << "file:0644:6g";
    QTest::newRow("capital hex digits") << "file:0644:6E";
    QTest::newRow("mode not octal") << "file:0a44:6e";
    QTest::newRow("mode too short") << "file:644:6e";
    QTest::newRow("no content part") << "file:0644";
    QTest::newRow("a link without a target") << "link:";
    // The digits decode to "/" and a NUL. A link target is handed to the system as a C string,
    // which would end at the NUL.
    QTest::newRow("a link target with a NUL") << "link:2f00";
    // Two digits stand for one byte, so this is MaxSize + 1 bytes. The count is even and 'a' is a
    // valid digit, which leaves the size as the reason to refuse.
    QTest::newRow("a file over the size kept")
        << "file:0644:" + QString(int(2 * (ResolvConfFile::MaxSize + 1)), u'a');
}

void TestResolvConfFile::damagedWordsRefused() {
    QFETCH(QString, word);
    QVERIFY(!Original::decode(word.toStdString()));
}

QTEST_GUILESS_MAIN(TestResolvConfFile)
#include "tst_resolv_conf_file.moc"
