// The text helpers: splits, replace, page fetch through the port, the value operations, paths and
// the environment on real files, files and resources, JSON.
#include "platform/linux/text/iconv_ansi_codec.h"
#include "support/page_source.h"
#include "support/strings3.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <functional>
#include <map>

using namespace vantor;

namespace {

// Answers from a table; an address not in it is a failed fetch.
class TablePageSource : public PageSource {
public:
    QMap<QString, QString> pages;
    QStringList asked;
    QString fetchPage(const QString& url) override {
        asked << url;
        return pages.value(url);
    }
};

QString yesNo(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Fills an array whose entries hold leftovers, which the split must clear.
template <std::size_t N>
QStringList viaArray(const strings& s, const QString& separator,
                     void (strings::*split)(const QString&, std::array<QString, N>&) const) {
    std::array<QString, N> pieces;
    pieces.fill(QStringLiteral("stale"));
    (s.*split)(separator, pieces);
    return QStringList(pieces.begin(), pieces.end());
}

using Op = std::function<QString(strings&, const QStringList&, bool)>;

const std::map<QString, Op>& operations() {
    static const std::map<QString, Op> ops = {
        {"length",
         [](strings& s, const QStringList&, bool) { return QString::number(s.length()); }},
        {"trimmed", [](strings& s, const QStringList&, bool st) { return s.trimmed(st); }},
        {"lowerCase", [](strings& s, const QStringList&, bool st) { return s.lowerCase(st); }},
        {"upperCase", [](strings& s, const QStringList&, bool st) { return s.upperCase(st); }},
        {"reversed", [](strings& s, const QStringList&, bool st) { return s.reversed(st); }},
        {"copy", [](strings& s, const QStringList& a,
                    bool) { return s.copy(a.at(0).toInt(), a.at(1).toInt()); }},
        {"left", [](strings& s, const QStringList& a, bool) { return s.left(a.at(0).toInt()); }},
        {"right", [](strings& s, const QStringList& a, bool) { return s.right(a.at(0).toInt()); }},
        {"position", [](strings& s, const QStringList& a,
                        bool) { return QString::number(s.position(a.at(0), a.at(1).toInt())); }},
        {"startsWith",
         [](strings& s, const QStringList& a, bool) { return yesNo(s.startsWith(a.at(0))); }},
        {"endsWith",
         [](strings& s, const QStringList& a, bool) { return yesNo(s.endsWith(a.at(0))); }},
        {"equals",
         [](strings& s, const QStringList& a, bool st) { return yesNo(s.equals(a.at(0), st)); }},
        {"firstChar", [](strings& s, const QStringList&, bool st) { return s.firstChar(st); }},
        {"lastChar", [](strings& s, const QStringList&, bool st) { return s.lastChar(st); }},
        {"remove", [](strings& s, const QStringList& a,
                      bool) { return s.remove(a.at(0).toInt(), a.at(1).toInt()); }},
        {"prepend",
         [](strings& s, const QStringList& a, bool st) { return s.prepend(a.at(0), st); }},
        {"append", [](strings& s, const QStringList& a, bool st) { return s.append(a.at(0), st); }},
        {"quoted", [](strings& s, const QStringList& a, bool st) { return s.quoted(a.at(0), st); }},
        {"replaceEnding", [](strings& s, const QStringList& a,
                             bool st) { return s.replaceEnding(a.mid(1), a.at(0), st); }},
        {"repeated",
         [](strings& s, const QStringList& a, bool st) { return s.repeated(a.at(0).toInt(), st); }},
        {"fromInteger",
         [](strings& s, const QStringList& a, bool) {
             s.fromInteger(a.at(0).toLongLong());
             return s.value();
         }},
        {"asInteger",
         [](strings& s, const QStringList&, bool) { return QString::number(s.asInteger()); }},
        {"asInt64",
         [](strings& s, const QStringList&, bool) { return QString::number(s.asInt64()); }},
        {"isGuid", [](strings& s, const QStringList&, bool) { return yesNo(s.isGuid()); }},
        {"backupRestore",
         [](strings& s, const QStringList& a, bool) {
             s.backup();
             s.setValue(a.at(0));
             const QString changed = s.value();
             s.restore();
             return changed;
         }},
        {"fileName", [](strings& s, const QStringList&, bool) { return s.fileName(); }},
        {"extension", [](strings& s, const QStringList&, bool) { return s.extension(); }},
        {"directory", [](strings& s, const QStringList&, bool) { return s.directory(); }},
        {"drive", [](strings& s, const QStringList&, bool) { return s.drive(); }},
    };
    return ops;
}

} // namespace

class StringsTest : public QObject {
    Q_OBJECT

    // Lower-case throughout: the command-line reduction lower-cases before it looks for files.
    QString m_dir;

    QString inDir(QString text) const { return text.replace(QLatin1Char('@'), m_dir); }

private Q_SLOTS:
    void initTestCase() {
        const QString base = QDir::tempPath() + QStringLiteral("/vantor-strings-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (base == base.toLower() && QDir().mkpath(base + QStringLiteral("/my app")))
            m_dir = base;
        for (const char* name : {"/svc.exe", "/my app/run.exe"}) {
            QFile f(m_dir + QLatin1String(name));
            if (!m_dir.isEmpty())
                QVERIFY(f.open(QIODevice::WriteOnly));
        }
        qputenv("VANTOR_TST_A", "alpha");
        qputenv("VANTOR_TST_REC", "%VANTOR_TST_A%");
        qputenv("VANTOR_TST_DIR", m_dir.toUtf8());
        qputenv("VANTOR_TST_LONG", QByteArray(1100, 'x'));
        qunsetenv("VANTOR_TST_NOPE");
    }

    void cleanupTestCase() {
        if (!m_dir.isEmpty())
            QDir(m_dir).removeRecursively();
    }

    void split_data() {
        QTest::addColumn<int>("ways"); // 0: the list split
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QStringList>("pieces");

        const QString e;
        QTest::newRow("empty piece dropped, sixth piece dropped")
            << 5 << "1|2||4|5|6"
            << "|" << QStringList{"1", "2", "4", "5", "6"};
        QTest::newRow("fewer pieces: rest empty") << 5 << "1|2"
                                                  << "|" << QStringList{"1", "2", e, e, e};
        QTest::newRow("empty value: one empty piece") << 5 << ""
                                                      << "|" << QStringList{e, e, e, e, e};
        QTest::newRow("no separator: one piece") << 5 << "abc"
                                                 << "|" << QStringList{"abc", e, e, e, e};
        QTest::newRow("two-character separator") << 5 << "a||b||||c"
                                                 << "||" << QStringList{"a", "b", "c", e, e};
        QTest::newRow("empty remainder counts") << 5 << "a|b|"
                                                << "|" << QStringList{"a", "b", e, e, e};
        QTest::newRow("remainder after dropped pieces") << 5 << "a|||"
                                                        << "|" << QStringList{"a", e, e, e, e};
        QTest::newRow("leading separator dropped") << 5 << "|a|b"
                                                   << "|" << QStringList{"a", "b", e, e, e};
        QTest::newRow("ten-way keeps ten")
            << 10 << "0,1,2,3,4,5,6,7,8,9,10"
            << "," << QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
        QTest::newRow("ten-way fills the rest")
            << 10 << "x;y"
            << ";" << QStringList{"x", "y", e, e, e, e, e, e, e, e};
        QStringList twenty{"a", "b"};
        while (twenty.size() < 20)
            twenty << e;
        QTest::newRow("twenty-way") << 20 << "a b"
                                    << " " << twenty;
        QTest::newRow("list: every piece") << 0 << "1|2||4|5|6|7"
                                           << "|" << QStringList{"1", "2", "4", "5", "6", "7"};
        QTest::newRow("list: empty value") << 0 << ""
                                           << "|" << QStringList{e};
        QTest::newRow("list: empty remainder") << 0 << "a|"
                                               << "|" << QStringList{"a", e};
    }

    void split() {
        QFETCH(int, ways);
        QFETCH(QString, value);
        QFETCH(QString, separator);
        QFETCH(QStringList, pieces);

        const strings s(value);
        QStringList got;
        if (ways == 5)
            got = viaArray<5>(s, separator, &strings::split5);
        else if (ways == 10)
            got = viaArray<10>(s, separator, &strings::split10);
        else if (ways == 20)
            got = viaArray<20>(s, separator, &strings::split20);
        else
            got = s.splitList(separator);
        QCOMPARE(got, pieces);
        QCOMPARE(s.value(), value);
    }

    void replace_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("all");
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<QString>("result");

        QTest::newRow("remove every blank") << " a b  c "
                                            << " "
                                            << "" << true << false << "abc";
        QTest::newRow("first only") << "a-b-c"
                                    << "-"
                                    << "+" << false << false << "a+b-c";
        QTest::newRow("case matters") << "aXbx"
                                      << "x"
                                      << "_" << true << false << "aXb_";
        QTest::newRow("ignore case, all") << "aXbx"
                                          << "x"
                                          << "_" << true << true << "a_b_";
        QTest::newRow("ignore case, first") << "aXbx"
                                            << "x"
                                            << "_" << false << true << "a_bx";
        QTest::newRow("absent") << "abc"
                                << "z"
                                << "_" << true << false << "abc";
        QTest::newRow("empty old text changes nothing") << "abc"
                                                        << ""
                                                        << "_" << true << false << "abc";
        QTest::newRow("longer new text") << "a.b"
                                         << "."
                                         << "..." << true << false << "a...b";
    }

    void replace() {
        QFETCH(QString, value);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, all);
        QFETCH(bool, ignoreCase);
        QFETCH(QString, result);

        strings kept(value);
        QCOMPARE(kept.replace(before, after, {all, ignoreCase}, false), result);
        QCOMPARE(kept.value(), value);
        strings stored(value);
        QCOMPARE(stored.replace(before, after, {all, ignoreCase}, true), result);
        QCOMPARE(stored.value(), result);
    }

    void pageFetch_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("store");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("valueAfter");

        QTest::newRow("page, stored") << "http://h/ok" << true << "body"
                                      << "body";
        QTest::newRow("page, not stored") << "http://h/ok" << false << "body"
                                          << "old";
        QTest::newRow("failure, stored: empty value") << "http://h/gone" << true << ""
                                                      << "";
        QTest::newRow("failure, not stored") << "http://h/gone" << false << ""
                                             << "old";
    }

    void pageFetch() {
        QFETCH(QString, address);
        QFETCH(bool, store);
        QFETCH(QString, result);
        QFETCH(QString, valueAfter);

        TablePageSource source;
        source.pages.insert(QStringLiteral("http://h/ok"), QStringLiteral("body"));
        strings s(QStringLiteral("old"));
        const QString got = s.pageFetch(address, store, source);
        QCOMPARE(got, result);
        QVERIFY(!got.isNull() || result.isEmpty());
        QCOMPARE(s.value(), valueAfter);
        QCOMPARE(source.asked, QStringList{address});
    }

    void textOps_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("store"); // also: remove for first/last char, ignore case for equals
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("valueAfter");

        auto row = [](const char* name, const char* op, const QString& value,
                      const QStringList& args, bool store, const QString& result,
                      const QString& after) {
            QTest::newRow(name) << QString::fromLatin1(op) << value << args << store << result
                                << after;
        };
        const QStringList none;
        row("backup, restore", "backupRestore", "kept", {"other"}, false, "other", "kept");
        row("length", "length", "a😀", none, false, "3", "a😀");
        row("length of empty", "length", "", none, false, "0", "");
        row("trimmed: blanks and controls", "trimmed", QStringLiteral(" \t\x01 a b \r\n"), none,
            true, "a b", "a b");
        row("trimmed, not stored", "trimmed", " a ", none, false, "a", " a ");
        row("lower case", "lowerCase", "ÄbC", none, true, "äbc", "äbc");
        row("upper case", "upperCase", "äbC", none, false, "ÄBC", "äbC");
        row("reversed keeps surrogate pairs", "reversed", "a😀b", none, true, "b😀a", "b😀a");
        row("copy from 2", "copy", "abcdef", {"2", "3"}, false, "bcd", "abcdef");
        row("copy past the end", "copy", "abcdef", {"3", "100"}, false, "cdef", "abcdef");
        row("copy start 0: just past the end", "copy", "abcdef", {"0", "2"}, false, "", "abcdef");
        row("copy start -1: last character", "copy", "abcdef", {"-1", "1"}, false, "f", "abcdef");
        row("copy start -2", "copy", "abcdef", {"-2", "5"}, false, "ef", "abcdef");
        row("copy far before the start", "copy", "abcdef", {"-10", "2"}, false, "ab", "abcdef");
        row("copy start beyond", "copy", "abcdef", {"7", "1"}, false, "", "abcdef");
        row("copy count 0", "copy", "abcdef", {"1", "0"}, false, "", "abcdef");
        row("left", "left", "abcdef", {"2"}, false, "ab", "abcdef");
        row("left more than all", "left", "ab", {"5"}, false, "ab", "ab");
        row("left negative", "left", "ab", {"-1"}, false, "", "ab");
        row("right", "right", "abcdef", {"2"}, false, "ef", "abcdef");
        row("position", "position", "abcabc", {"c", "0"}, false, "3", "abcabc");
        row("position from offset", "position", "abcabc", {"c", "4"}, false, "6", "abcabc");
        row("position at offset", "position", "abcabc", {"a", "4"}, false, "4", "abcabc");
        row("position offset beyond", "position", "abcabc", {"c", "7"}, false, "0", "abcabc");
        row("position negative offset", "position", "abcabc", {"abc", "-5"}, false, "1", "abcabc");
        row("position absent", "position", "abcabc", {"x", "0"}, false, "0", "abcabc");
        row("position of empty text", "position", "abc", {"", "0"}, false, "0", "abc");
        row("starts with", "startsWith", "vantor", {"van"}, false, "true", "vantor");
        row("starts with is case-sensitive", "startsWith", "vantor", {"Van"}, false, "false",
            "vantor");
        row("ends with", "endsWith", "vantor", {"tor"}, false, "true", "vantor");
        row("equals", "equals", "OK", {"OK"}, false, "true", "OK");
        row("equals, case differs", "equals", "OK", {"ok"}, false, "false", "OK");
        row("equals ignoring case", "equals", "OK", {"ok"}, true, "true", "OK");
        row("first character", "firstChar", "abc", none, false, "a", "abc");
        row("first character removed", "firstChar", "abc", none, true, "a", "bc");
        row("first character of empty", "firstChar", "", none, true, "", "");
        row("last character removed", "lastChar", "abc", none, true, "c", "ab");
        row("delete", "remove", "abcdef", {"2", "3"}, false, "aef", "aef");
        row("delete past the end", "remove", "abcdef", {"5", "9"}, false, "abcd", "abcd");
        row("delete start 0 changes nothing", "remove", "abc", {"0", "1"}, false, "abc", "abc");
        row("delete start beyond", "remove", "abc", {"4", "1"}, false, "abc", "abc");
        row("prepend", "prepend", "b", {"a"}, true, "ab", "ab");
        row("append, not stored", "append", "a", {"b"}, false, "ab", "a");
        row("quoted", "quoted", "x y", {"\""}, true, "\"x y\"", "\"x y\"");
        row("replace ending", "replaceEnding", "report.txt", {".bak", ".log", ".txt"}, true,
            "report.bak", "report.bak");
        row("replace ending: first listed wins", "replaceEnding", "a.tar.gz",
            {".zip", ".gz", ".tar.gz"}, false, "a.tar.zip", "a.tar.gz");
        row("replace ending: none matches", "replaceEnding", "notes", {".bak", ".txt"}, false,
            "notes.bak", "notes");
        row("replace ending is case-sensitive", "replaceEnding", "A.TXT", {".bak", ".txt"}, false,
            "A.TXT.bak", "A.TXT");
        row("repeated", "repeated", "ab", {"3"}, true, "ababab", "ababab");
        row("repeated 0 times", "repeated", "ab", {"0"}, false, "", "ab");
        row("from integer", "fromInteger", "x", {"-9000000000"}, false, "-9000000000",
            "-9000000000");
        row("as integer", "asInteger", " 42 ", none, false, "42", " 42 ");
        row("as integer, signed", "asInteger", "-7", none, false, "-7", "-7");
        row("as integer, not a number", "asInteger", "4 2", none, false, "0", "4 2");
        row("as integer, hex is not decimal", "asInteger", "0x10", none, false, "0", "0x10");
        row("as integer, out of range", "asInteger", "2147483648", none, false, "0", "2147483648");
        row("as integer, empty", "asInteger", "", none, false, "0", "");
        row("as 64-bit", "asInt64", "9223372036854775807", none, false, "9223372036854775807",
            "9223372036854775807");
        row("as 64-bit, not a number", "asInt64", "12a", none, false, "0", "12a");
        row("GUID in braces", "isGuid", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", none, false,
            "true", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
        row("GUID without braces", "isGuid", "6f9619ff-8b86-d011-b42d-00c04fc964ff", none, false,
            "true", "6f9619ff-8b86-d011-b42d-00c04fc964ff");
        row("GUID short group", "isGuid", "{6F9619FF-8B86-D011-B42D-00C04FC964F}", none, false,
            "false", "{6F9619FF-8B86-D011-B42D-00C04FC964F}");
        row("GUID unbalanced brace", "isGuid", "{6F9619FF-8B86-D011-B42D-00C04FC964FF", none, false,
            "false", "{6F9619FF-8B86-D011-B42D-00C04FC964FF");
        row("GUID without dashes", "isGuid", "6F9619FF8B86D011B42D00C04FC964FF", none, false,
            "false", "6F9619FF8B86D011B42D00C04FC964FF");
        row("GUID non-hex", "isGuid", "{6F9619FG-8B86-D011-B42D-00C04FC964FF}", none, false,
            "false", "{6F9619FG-8B86-D011-B42D-00C04FC964FF}");
        row("file name, Windows path", "fileName", "C:\\Windows\\notepad.exe", none, false,
            "notepad.exe", "C:\\Windows\\notepad.exe");
        row("file name, mixed separators", "fileName", "a/b\\c.txt", none, false, "c.txt",
            "a/b\\c.txt");
        row("file name of a directory path", "fileName", "dir/", none, false, "", "dir/");
        row("file name without directory", "fileName", "name", none, false, "name", "name");
        row("extension: last dot", "extension", "/x/archive.tar.gz", none, false, ".gz",
            "/x/archive.tar.gz");
        row("extension: dot in directory only", "extension", "dir.d/file", none, false, "",
            "dir.d/file");
        row("extension: trailing dot", "extension", "file.", none, false, ".", "file.");
        row("directory", "directory", "/usr/bin/ls", none, false, "/usr/bin", "/usr/bin/ls");
        row("directory, Windows", "directory", "C:\\Windows\\notepad.exe", none, false,
            "C:\\Windows", "C:\\Windows\\notepad.exe");
        row("directory of a root file", "directory", "/ls", none, false, "/", "/ls");
        row("directory of a drive-root file", "directory", "C:\\x", none, false, "C:\\", "C:\\x");
        row("directory without separator", "directory", "name", none, false, "", "name");
        row("drive", "drive", "C:\\Windows\\x", none, false, "c:", "C:\\Windows\\x");
        row("drive after file://", "drive", "file://D:/x", none, false, "d:", "file://D:/x");
        row("drive of a UNC path", "drive", "\\\\Server\\Share\\dir", none, false,
            "\\\\server\\share", "\\\\Server\\Share\\dir");
        row("drive of a POSIX path", "drive", "/usr/bin", none, false, "", "/usr/bin");
    }

    void textOps() {
        QFETCH(QString, op);
        QFETCH(QString, value);
        QFETCH(QStringList, args);
        QFETCH(bool, store);
        QFETCH(QString, result);
        QFETCH(QString, valueAfter);

        const auto found = operations().find(op);
        QVERIFY2(found != operations().end(), qPrintable(op));
        strings s(value);
        QCOMPARE(found->second(s, args, store), result);
        QCOMPARE(s.value(), valueAfter);
    }

    void constructors() {
        QCOMPARE(strings().value(), QString());
        QCOMPARE(strings(QStringLiteral("t")).value(), QStringLiteral("t"));
        QCOMPARE(strings(-12).value(), QStringLiteral("-12"));
    }

    void asDate_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QDateTime>("when");

        const QDate day(2024, 3, 9);
        QTest::newRow("ISO date") << "2024-03-09" << day.startOfDay();
        QTest::newRow("ISO date-time")
            << "2024-03-09T13:45:10" << QDateTime(day, QTime(13, 45, 10));
        QTest::newRow("blank between") << "2024-03-09 13:45" << QDateTime(day, QTime(13, 45));
        QTest::newRow("slashes, short parts") << "2024/3/9" << day.startOfDay();
        QTest::newRow("slashes with time") << "2024/03/09 08:00:00" << QDateTime(day, QTime(8, 0));
        QTest::newRow("with offset")
            << "2024-03-09T13:45:10Z" << QDateTime(day, QTime(13, 45, 10), Qt::UTC);
        QTest::newRow("not a date: invalid") << "tomorrow" << QDateTime();
        QTest::newRow("impossible day: invalid") << "2024-02-30" << QDateTime();
        QTest::newRow("empty: invalid") << "" << QDateTime();
    }

    void asDate() {
        QFETCH(QString, value);
        QFETCH(QDateTime, when);
        const QDateTime got = strings(value).asDate();
        QCOMPARE(got.isValid(), when.isValid());
        if (when.isValid())
            QCOMPARE(got, when);
    }

    void nowFormatted() {
        strings s(QStringLiteral("old"));
        const int before = QDate::currentDate().year();
        const QString got = s.nowFormatted(QStringLiteral("yyyy"), false);
        const int after = QDate::currentDate().year();
        QVERIFY(got.toInt() == before || got.toInt() == after);
        QCOMPARE(s.value(), QStringLiteral("old"));
        QCOMPARE(s.nowFormatted(QStringLiteral("'fixed'"), true), QStringLiteral("fixed"));
        QCOMPARE(s.value(), QStringLiteral("fixed"));
    }

    void randomDigits_data() {
        QTest::addColumn<int>("pieces");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("many") << 200;
    }

    void randomDigits() {
        QFETCH(int, pieces);
        strings s(QStringLiteral("old"));
        const QString got = s.randomDigits(pieces, true);
        QCOMPARE(s.value(), got);
        // "10" is the only piece with a zero, so the text parses back into its pieces one way.
        int count = 0;
        for (qsizetype i = 0; i < got.size(); ++count) {
            QVERIFY2(got.at(i) >= QLatin1Char('1') && got.at(i) <= QLatin1Char('9'),
                     qPrintable(got));
            i += got.mid(i, 2) == QLatin1String("10") ? 2 : 1;
        }
        QCOMPARE(count, pieces);
    }

    void expandEnvironment_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("result");

        QTest::newRow("percent form") << "%VANTOR_TST_A%/x"
                                      << "alpha/x";
        QTest::newRow("percent form ignores case") << "%vantor_tst_a%"
                                                   << "alpha";
        QTest::newRow("dollar forms") << "${VANTOR_TST_A}-$VANTOR_TST_A."
                                      << "alpha-alpha.";
        QTest::newRow("unknown stays") << "%VANTOR_TST_NOPE% ${VANTOR_TST_NOPE} $VANTOR_TST_NOPE"
                                       << "%VANTOR_TST_NOPE% ${VANTOR_TST_NOPE} $VANTOR_TST_NOPE";
        QTest::newRow("dollar names are exact") << "$vantor_tst_a"
                                                << "$vantor_tst_a";
        QTest::newRow("trimmed") << "  %VANTOR_TST_A%\t"
                                 << "alpha";
        QTest::newRow("lone markers") << "100% sure $"
                                      << "100% sure $";
        QTest::newRow("one pass only") << "%VANTOR_TST_REC%"
                                       << "%VANTOR_TST_A%";
        QTest::newRow("over 1024 characters: unchanged") << " %VANTOR_TST_LONG% "
                                                         << " %VANTOR_TST_LONG% ";
    }

    void expandEnvironment() {
        QFETCH(QString, value);
        QFETCH(QString, result);
        strings kept(value);
        QCOMPARE(kept.expandEnvironment(false), result);
        QCOMPARE(kept.value(), value);
        strings stored(value);
        stored.expandEnvironment(true);
        QCOMPARE(stored.value(), result);
    }

    void windowsDirectory() {
        strings s(QStringLiteral("old"));
        qputenv("windir", "C:\\WINDOWS");
        QCOMPARE(s.windowsDirectory(false), QStringLiteral("C:\\WINDOWS"));
        QCOMPARE(s.value(), QStringLiteral("old"));
        qunsetenv("windir");
        QCOMPARE(s.windowsDirectory(true), QString());
        QCOMPARE(s.value(), QString());
    }

    void executableFromCommandLine_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("result");

        QTest::newRow("rundll32 prefix") << "RunDll32.exe shell32.dll,Control_RunDLL"
                                         << "rundll32.exe ";
        QTest::newRow("existing file") << "@/svc.exe"
                                       << "@/svc.exe";
        QTest::newRow("lower-cased first") << "  @/SVC.EXE "
                                           << "@/svc.exe";
        QTest::newRow("expanded names a file") << "%VANTOR_TST_DIR%/svc.exe"
                                               << "@/svc.exe";
        QTest::newRow("first word") << "@/svc.exe -k netsvcs"
                                    << "@/svc.exe";
        QTest::newRow("first word expanded") << "%vantor_tst_dir%/svc.exe -k x"
                                             << "@/svc.exe";
        QTest::newRow("quoted part") << "\"@/my app/run.exe\" --flag"
                                     << "@/my app/run.exe";
        QTest::newRow("unterminated quote") << "\"@/my app/gone"
                                            << "@/my app/gone";
        QTest::newRow("no file: last candidate") << "@/missing.exe /s"
                                                 << "@/missing.exe";
        QTest::newRow("empty") << ""
                               << "";
    }

    void executableFromCommandLine() {
        if (m_dir.isEmpty())
            QSKIP("the temporary directory has upper-case letters in its path");
        QFETCH(QString, value);
        QFETCH(QString, result);
        value = inDir(value);
        result = inDir(result);

        strings kept(value);
        QCOMPARE(kept.executableFromCommandLine(false), result);
        QCOMPARE(kept.value(), value);
        strings stored(value);
        stored.executableFromCommandLine(true);
        QCOMPARE(stored.value(), result);
    }

    void files_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<QString>("shortPath");

        QTest::newRow("file") << "@/svc.exe" << true << "@/svc.exe";
        QTest::newRow("directory") << "@/my app" << false << "@/my app";
        QTest::newRow("missing") << "@/missing" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }

    void files() {
        if (m_dir.isEmpty())
            QSKIP("the temporary directory has upper-case letters in its path");
        QFETCH(QString, path);
        QFETCH(bool, isFile);
        QFETCH(QString, shortPath);
        path = inDir(path);

        const strings s(path);
        QCOMPARE(s.fileExists(), isFile);
        QCOMPARE(strings(QStringLiteral("/nonexistent")).fileExists(path), isFile);
        QCOMPARE(s.shortPath(), inDir(shortPath));
    }

    void ansiOperations() {
        const IconvAnsiCodec gbk(QStringLiteral("GBK"));
        QVERIFY(gbk.isValid());
        // "中文" is D6 D0 CE C4 in GBK; Base64 "1tDOxA==".
        strings s(QStringLiteral("1tDOxA=="));
        s.base64Decode(false, gbk);
        QCOMPARE(s.value(), QStringLiteral("1tDOxA=="));
        s.base64Decode(true, gbk);
        QCOMPARE(s.value(), QStringLiteral("中文"));

        strings skipped(QStringLiteral("1tD*Ox\nA=="));
        skipped.base64Decode(true, gbk);
        QCOMPARE(skipped.value(), QStringLiteral("中文"));

        s.fromBytes(QByteArrayView("\xd6\xd0\xce\xc4\0tail", 9), gbk);
        QCOMPARE(s.value(), QStringLiteral("中文"));
        s.fromByteDigits(QByteArrayView("\x01\xab\0\xff", 4));
        QCOMPARE(s.value(), QStringLiteral("01ab"));
        s.fromByteDigits(QByteArrayView());
        QCOMPARE(s.value(), QString());
    }

    void debugTrace() {
        QTest::ignoreMessage(QtDebugMsg, "strings: dial 3");
        strings::debugTrace(QStringLiteral("dial 3"));
    }

    void loadAndSaveFiles() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("value.txt"));

        strings2 out(QStringLiteral("  第一行\nline2 \r\n"));
        QVERIFY(out.saveFile(path));
        QFile raw(path);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QCOMPARE(raw.readAll(), QStringLiteral("  第一行\nline2 \r\n").toUtf8());
        raw.close();

        strings2 in(QStringLiteral("old"));
        QVERIFY(in.loadFile(path));
        QCOMPARE(in.value(), QStringLiteral("第一行\nline2"));

        out.setValue(QStringLiteral("shorter"));
        QVERIFY(out.saveFile(path));
        QVERIFY(in.loadFile(path));
        QCOMPARE(in.value(), QStringLiteral("shorter"));

        QVERIFY(!out.saveFile(dir.filePath(QStringLiteral("no/such/dir/x.txt"))));
    }

    void loadFileRefusals_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing.txt";
        QTest::newRow("directory") << "sub";
        QTest::newRow("empty name") << "";
    }

    void loadFileRefusals() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        strings2 s(QStringLiteral("kept"));
        QVERIFY(!s.loadFile(name.isEmpty() ? name : dir.filePath(name)));
        QCOMPARE(s.value(), QStringLiteral("kept"));
    }

    void loadFileEncodings_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("value");

        QTest::newRow("UTF-8") << QByteArray("\xe4\xb8\xad ok\n") << QStringLiteral("中 ok");
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xef\xbb\xbfok") << QStringLiteral("ok");
        QTest::newRow("UTF-16LE with BOM")
            << QByteArray("\xff\xfe\xa9\x03 \x00", 6) << QStringLiteral("Ω");
        QTest::newRow("empty file") << QByteArray() << QString();
    }

    void loadFileEncodings() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, value);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("t.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        strings2 s(QStringLiteral("old"));
        QVERIFY(s.loadFile(file.fileName()));
        QCOMPARE(s.value(), value);
    }

    void loadResource() {
        const QString rcc =
            QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc");
        if (!QFileInfo(rcc).isExecutable())
            QSKIP("rcc is not installed");
        QTemporaryDir dir;
        QFile text(dir.filePath(QStringLiteral("greeting.txt")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(" hello 你好\n");
        text.close();
        QFile qrc(dir.filePath(QStringLiteral("t.qrc")));
        QVERIFY(qrc.open(QIODevice::WriteOnly));
        qrc.write("<RCC><qresource prefix=\"/vantor-test\"><file>greeting.txt</file></qresource>"
                  "</RCC>");
        qrc.close();
        const QString bundle = dir.filePath(QStringLiteral("t.rcc"));
        QCOMPARE(QProcess::execute(rcc, {QStringLiteral("-binary"), qrc.fileName(),
                                         QStringLiteral("-o"), bundle}),
                 0);
        QVERIFY(QResource::registerResource(bundle));

        strings2 s;
        QVERIFY(s.loadResource(QStringLiteral(":/vantor-test/greeting.txt")));
        QCOMPARE(s.value(), QStringLiteral(" hello 你好\n"));
        s.setValue(QString());
        QVERIFY(s.loadResource(QStringLiteral("vantor-test/greeting.txt")));
        QCOMPARE(s.value(), QStringLiteral(" hello 你好\n"));

        // Names are looked up among the resources only, never on disk.
        QVERIFY(!s.loadResource(QStringLiteral(":/vantor-test/none.txt")));
        QVERIFY(!s.loadResource(text.fileName()));
        QVERIFY(!s.loadResource(QString()));
        QCOMPARE(s.value(), QStringLiteral(" hello 你好\n"));
        QVERIFY(QResource::unregisterResource(bundle));
    }

    void parseJson_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("parsed");

        QTest::newRow("object") << R"({"status":"ok","days":7})" << true;
        QTest::newRow("array is not an object") << "[1,2]" << false;
        QTest::newRow("not JSON") << "ok|7" << false;
        QTest::newRow("cut short") << R"({"status":)" << false;
        QTest::newRow("empty") << "" << false;
    }

    void parseJson() {
        QFETCH(QString, value);
        QFETCH(bool, parsed);

        strings3 s(QStringLiteral(R"({"before":1})"));
        QVERIFY(s.parseJson().has_value());
        s.setValue(value);
        const std::optional<QJsonObject> object = s.parseJson();
        QCOMPARE(object.has_value(), parsed);
        if (parsed) {
            QCOMPARE(object->value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
            QCOMPARE(s.jsonObject().value(QStringLiteral("days")).toInt(), 7);
        } else {
            QVERIFY(s.jsonObject().isEmpty()); // the object parsed before is gone
        }
        QCOMPARE(s.value(), value);
    }
};

QTEST_GUILESS_MAIN(StringsTest)
#include "tst_strings.moc"
