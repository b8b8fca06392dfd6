// The hive files behind the registry: .reg round trips, files written by hand or by the Windows
// registry editor, damaged files, unusable folders, two stores sharing a folder, the folder choice.

#include "platform/linux/registry/file_registry.h"
#include "platform/linux/registry/reg_text.h"
#include "platform/linux/registry/registry_directory.h"

#include <QDir>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

using namespace vantor;

namespace {

// Runs the file-backed registry store against real .reg files in a temporary folder that is new
// for each test and data row. Tests put bytes on disk or let a store write them, read the result
// back through another store or parseRegText, and then look at the folder itself for damaged
// copies, leftovers and rewritten text. Helpers capture registry warnings, swap environment
// variables and imitate the registry editor's line breaks. The warning list is static, so a log
// has to be created before the store it watches, and one log at a time.
const auto cu = RegistryRoot::CurrentUser;
const QString vantorKey = QStringLiteral("Software\\vantorpub");

// A file that cannot be opened gives an empty array, the same result as an empty file, so callers
// compare the content with what they expect.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because the QTest macros leave the function with a plain return. A failure here
// ends this helper and marks the test failed, but the calling test runs on. The file is closed,
// and so flushed, before a store gets to see it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives bare file names without the folder. Hidden files are included so that a copy whose name
// starts with a dot would be counted too.
QStringList backups(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.damaged-*")}, QDir::Files | QDir::Hidden);
}

// Collects the messages of one category while alive.
class WarningLog {
public:
    // Empties the shared list first, so lines from an earlier log do not count. The previous
    // handler is kept for the destructor to put back.
    WarningLog() {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Has to be static because Qt takes a plain function pointer, which is why the lines are
    // static as well. Nothing is passed on to the previous handler: messages of other types or
    // categories are dropped while the log lives.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg && QLatin1String(context.category) == "vantor.registry")
            s_lines << text;
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Sets an environment variable (null: unsets it) and puts the old value back.
class EnvironmentVariable {
public:
    // The old state is read in the initializer list, before the body changes the variable. m_had
    // tells a variable that was set but empty from one that was not set, which m_old alone cannot.
    // The name is kept as a pointer, so it must outlive the object; the callers pass literals.
    EnvironmentVariable(const char* name, const QString& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        // Null and empty differ here: a null string unsets the variable, an empty one sets it to
        // nothing. The directory rows depend on that difference.
        value.isNull() ? qunsetenv(name) : qputenv(name, value.toUtf8());
    }
    ~EnvironmentVariable() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The registry editor's layout: the data breaks after the comma that takes a line past 76
// characters, and goes on after "\" on a line indented by two spaces.
QByteArray exportedHexLine(const QByteArray& head, const QByteArray& bytes) {
    QByteArray text;
    QByteArray line = head;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        line += bytes.mid(i, 1).toHex();
        // Leaving before the comma is added keeps the data from ending in a comma, and keeps a
        // break from falling after the last byte.
        if (i + 1 == bytes.size())
            break;
        line += ',';
        if (line.size() >= 76) {
            text += line + "\\\r\n";
            line = "  ";
        }
    }
    return text + line + "\r\n";
}

} // namespace

// QTest pairs each slot with the _data slot of the same name and runs it once per row, with init()
// before and cleanup() after every run. Rows therefore cannot see each other's files.
class TestRegistryHive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void stringRoundTrip_data();
    void stringRoundTrip();
    void keyNameRoundTrip_data();
    void keyNameRoundTrip();
    void unstorableNames();
    void handWritten_data();
    void handWritten();
    void otherValueTypesKept();
    void longValuesOverContinuationLines();
    void valueOrderAndCaseAfterRemovals();
    void damaged_data();
    void damaged();
    void unusableFolder_data();
    void unusableFolder();
    void twoStoresShareAHive();
    void leftoverTemporaryFilesRemoved();
    void directory_data();
    void directory();

private:
    // The file that belongs to the root in cu. Tests use it to plant a hive before a store opens
    // it, and to look at the bytes a store left.
    QString hive() const { return m_dir->filePath(QStringLiteral("HKEY_CURRENT_USER.reg")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// If the folder cannot be made, the check fails here and QTest does not run the test function for
// that row.
void TestRegistryHive::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Destroying the QTemporaryDir deletes the folder with all it holds. Stores are locals of the
// tests, so they are gone by then.
void TestRegistryHive::cleanup() {
    m_dir.reset();
}

// Each row is a value name and a text that must come back unchanged. The texts hold line breaks,
// quotes, control characters or pieces of .reg syntax, which could end a value early or turn it
// into another type. An empty name stands for the key's default value.
void TestRegistryHive::stringRoundTrip_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("quotes") << "q"
                            << R"(say "hi" "")";
    QTest::newRow("backslashes") << "b"
                                 << R"(C:\Program Files\\x\)";
    QTest::newRow("escaped quote look-alike") << "e"
                                              << R"(\" \\" \\\")";
    QTest::newRow("LF") << "n"
                        << "line 1\nline 2\n";
    QTest::newRow("CRLF") << "crlf"
                          << "line 1\r\nline 2";
    QTest::newRow("CR") << "cr"
                        << "a\rb";
    QTest::newRow("tab") << "tab"
                         << "a\tb";
    QTest::newRow("other control characters") << "c" << QStringLiteral("\x01\x1b[0m\x7f");
    // The length is given because the conversion would otherwise stop at the first NUL: the 4
    // units are a, NUL, b, NUL. The last one belongs to the text and must not be dropped as if it
    // were a terminator.
    QTest::newRow("NUL inside and at the end") << "nul" << QString::fromUtf16(u"a\0b\0", 4);
    QTest::newRow("Chinese") << "zh" << QStringLiteral("帐户注册 一键换IP");
    QTest::newRow("outside the BMP") << "emoji" << QStringLiteral("😀𠀋");
    // UTF-8 has no form for half a surrogate pair, yet as data it must survive. As part of a name
    // it is refused, see unstorableNames().
    QTest::newRow("unpaired surrogate") << "s" << QString(QChar(0xd800)) + "x";
    QTest::newRow("empty") << "empty" << QString("");
    QTest::newRow("blanks at both ends") << "blank"
                                         << "  x  ";
    QTest::newRow("looks like a dword") << "d"
                                        << "dword:00000001";
    QTest::newRow("looks like hex") << "h"
                                    << "hex(1):41,00,00,00";
    QTest::newRow("looks like a value line") << "l"
                                             << R"("x"="y")";
    QTest::newRow("looks like a section") << "k"
                                          << R"([HKEY_CURRENT_USER\x])";
    QTest::newRow("default value") << ""
                                   << "默认";
    QTest::newRow("default value empty") << ""
                                         << "";
    QTest::newRow("name with quotes and backslash") << R"(a"b\c)"
                                                    << "v";
    // A bare @ in the file marks the default value, so a value that is really named @ must be told
    // apart from it in the text.
    QTest::newRow("name @ is not the default value") << "@"
                                                     << "at";
    QTest::newRow("name with = and ]") << "a=b]"
                                       << "v";
    QTest::newRow("Chinese name") << "上次线路"
                                  << "3";
}

// One store writes and a second one reads, so the result has to come from the file and not from
// the writer's memory. The row's value sits between two dwords: if its text broke out of its line,
// the neighbours or their order would change.
void TestRegistryHive::stringRoundTrip() {
    QFETCH(QString, name);
    QFETCH(QString, text);

    FileRegistry writer(m_dir->path());
    QVERIFY(writer.createKey(cu, vantorKey));
    writer.setValue(cu, vantorKey, QStringLiteral("before"), RegistryValue::dword(1));
    writer.setValue(cu, vantorKey, name, RegistryValue::string(text));
    writer.setValue(cu, vantorKey, QStringLiteral("after"), RegistryValue::dword(2));

    const FileRegistry reader(m_dir->path());
    QCOMPARE(reader.value(cu, vantorKey, name), RegistryValue::string(text));
    // Comparing the whole list also catches extra names that a badly written text could create.
    QCOMPARE(reader.valueNames(cu, vantorKey), QStringList({"before", name, "after"}));
    QCOMPARE(reader.value(cu, vantorKey, QStringLiteral("after")), RegistryValue::dword(2));
    // Parses the file directly as well, because a store that repaired a bad line could still
    // return the right value.
    QCOMPARE(parseRegText(readFile(hive()), cu).badLines, 0);
    QVERIFY(backups(m_dir->path()).isEmpty());
}

// Key names stand inside a section line, where brackets, a leading minus or a semicolon can have a
// meaning of their own. For "a]" the path becomes Software\a]\below, so the first closing bracket
// must not end the section.
void TestRegistryHive::keyNameRoundTrip_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("closing bracket") << "a]";
    QTest::newRow("brackets") << "[x]";
    QTest::newRow("blanks") << " x y ";
    QTest::newRow("quotes and equals") << R"("a"="b")";
    QTest::newRow("leading minus") << "-x";
    QTest::newRow("leading semicolon") << ";x";
    QTest::newRow("Chinese") << "中文";
}

void TestRegistryHive::keyNameRoundTrip() {
    QFETCH(QString, name);

    FileRegistry writer(m_dir->path());
    // The name goes in the middle of the path, so the parser has to find both where it starts and
    // where it ends.
    const QString path = QStringLiteral("Software\\") + name + QStringLiteral("\\below");
    QVERIFY(writer.createKey(cu, path));
    writer.setValue(cu, path, QStringLiteral("v"), RegistryValue::string(QStringLiteral("1")));

    const FileRegistry reader(m_dir->path());
    QCOMPARE(reader.subkeyNames(cu, QStringLiteral("Software")), QStringList{name});
    QCOMPARE(reader.value(cu, path, QStringLiteral("v")), RegistryValue::string("1"));
    QCOMPARE(parseRegText(readFile(hive()), cu).badLines, 0);
}

void TestRegistryHive::unstorableNames() {
    // A name no .reg line can hold is refused instead of damaging the file.
    FileRegistry store(m_dir->path());
    QVERIFY(store.createKey(cu, vantorKey));
    // createKey() reports a refused name by returning false, while setValue() throws
    // RegistryError. Callers have to handle both ways.
    QVERIFY(!store.createKey(cu, QStringLiteral("Software\\a\nb")));
    QVERIFY_THROWS_EXCEPTION(RegistryError,
                             store.setValue(cu, vantorKey, "a\nb", RegistryValue::dword(1)));
    // 0xdc00 is a low surrogate without the high one that has to come before it.
    QVERIFY_THROWS_EXCEPTION(RegistryError, store.setValue(cu, vantorKey, QString(QChar(0xdc00)),
                                                           RegistryValue::dword(1)));
    // A new store reads what is on disk: the refused calls must have left the key created before
    // them and nothing else.
    QCOMPARE(FileRegistry(m_dir->path()).subkeyNames(cu, "Software"), QStringList{"vantorpub"});
    QCOMPARE(parseRegText(readFile(hive()), cu).badLines, 0);
}

// Each row is a complete file, a value name to look up under vantorKey, and the expected result.
// The type of the QVariant picks the kind of value, and an invalid one means that the lookup must
// find nothing. All these files count as good, however unusual their form.
void TestRegistryHive::handWritten_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected"); // QString: REG_SZ, uint: REG_DWORD, invalid: none

    const QByteArray head = "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_CURRENT_USER\\Software\\vantorpub]\n";
    QStringEncoder utf16(QStringConverter::Utf16LE);
    // The byte order mark is put in by hand because QStringEncoder does not write one by default.
    const QByteArray exported =
        "\xff\xfe" +
        QByteArray(utf16.encode(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                               "[HKEY_CURRENT_USER\\Software\\vantorpub]\r\n"
                                               "\"username\"=\"张三\"\r\n\r\n")));
    QTest::newRow("exported: UTF-16 with BOM and CRLF")
        << exported << "username" << QVariant("张三");
    QTest::newRow("UTF-8 BOM") << "\xef\xbb\xbf" + head + "\"a\"=\"1\"\n"
                               << "a" << QVariant("1");
    QTest::newRow("REGEDIT4 header")
        << QByteArray("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\vantorpub]\n\"a\"=\"1\"\n") << "a"
        << QVariant("1");
    QTest::newRow("comments, blanks and spaces around =")
        << head + "; a comment\n\n   \"a\" = \"1\"   \n"
        << "a" << QVariant("1");
    // The stored name is "A" and the lookup asks for "a". The digits are in upper case too:
    // 0000000A is 10.
    QTest::newRow("key case differs from file") << head + "\"A\"=dword:0000000A\n"
                                                << "a" << QVariant(10u);
    // Fewer than eight digits are accepted, 1f being 31. Nine digits are damage, see
    // damaged_data().
    QTest::newRow("short dword") << head + "\"a\"=dword:1f\n"
                                 << "a" << QVariant(31u);
    // The bytes are little-endian: 0a,00,00,01 is 0x0100000a. The last byte is not zero, so a
    // reader that ignored it or reversed the order would fail.
    QTest::newRow("hex(4) dword") << head + "\"a\"=hex(4):0a,00,00,01\n"
                                  << "a" << QVariant(0x0100000au);
    // The bytes pair up as 41 00, 0a 00, 42 00 and 00 00: A, line feed, B and the terminator,
    // which is not part of the string.
    QTest::newRow("hex(1) over continuation lines")
        << head + "\"a\"=hex(1):41,00,\\\n  0a,00,\\\n  42,00,00,00\n"
        << "a" << QVariant("A\nB");
    QTest::newRow("hex(1) without terminator") << head + "\"a\"=hex(1):41,00\n"
                                               << "a" << QVariant("A");
    // 25 is the percent sign and 41 is A, so the text is %A%, returned as it stands without
    // expanding it.
    QTest::newRow("hex(2) reads as string") << head + "\"a\"=hex(2):25,00,41,00,25,00,00,00\n"
                                            << "a" << QVariant("%A%");
    QTest::newRow("binary value is not a string") << head + "\"a\"=hex:01,02\n"
                                                  << "a" << QVariant();
    QTest::newRow("value deleted") << head + "\"a\"=\"1\"\n\"a\"=-\n"
                                   << "a" << QVariant();
    // Deleting the section drops its values. The key is then opened again, so the lookup fails for
    // lack of the value and not for lack of the key.
    QTest::newRow("key deleted") << head +
                                        "\"a\"=\"1\"\n[-HKEY_CURRENT_USER\\Software\\vantorpub]\n"
                                        "[HKEY_CURRENT_USER\\Software\\vantorpub]\n"
                                 << "a" << QVariant();
    // The second section names the same key in another case. It must add to the key and not
    // replace it, so "a" from the first section is still there.
    QTest::newRow("section repeated") << head + "\"a\"=\"1\"\n[HKEY_CURRENT_USER\\Software]\n"
                                                "[HKEY_CURRENT_USER\\software\\VANTORPUB]\n"
                                                "\"b\"=\"2\"\n"
                                      << "a" << QVariant("1");
    QTest::newRow("default value") << head + "@=\"d\"\n"
                                   << "" << QVariant("d");
    // The default value belongs to the root. Asking for the default value of vantorKey must not
    // find it.
    QTest::newRow("root values") << QByteArray("Windows Registry Editor Version 5.00\n"
                                               "[HKEY_CURRENT_USER]\n@=\"r\"\n"
                                               "[HKEY_CURRENT_USER\\Software\\vantorpub]\n")
                                 << "" << QVariant();
    // No bytes at all is a valid empty hive, without a warning or a copy, whereas text without a
    // header counts as damage.
    QTest::newRow("empty file") << QByteArray() << "a" << QVariant();
}

void TestRegistryHive::handWritten() {
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);

    writeFile(hive(), file);
    // Installed before the store exists, so that a warning is caught whether it comes from opening
    // the store or from the first read.
    WarningLog log;
    FileRegistry store(m_dir->path());
    const auto value = store.value(cu, vantorKey, name);
    if (!expected.isValid())
        QVERIFY(!value);
    else if (expected.typeId() == QMetaType::QString)
        QCOMPARE(value, RegistryValue::string(expected.toString()));
    else
        QCOMPARE(value, RegistryValue::dword(expected.toUInt()));
    QCOMPARE(log.lines(), QStringList());
    QVERIFY(backups(m_dir->path()).isEmpty());
    QCOMPARE(readFile(hive()), file); // reading never rewrites a good file
}

// Values of types the store does not interpret must survive when another value is written. The
// planted lines use LF and lower-case digits, so that the rewritten file can be searched for the
// very same bytes.
void TestRegistryHive::otherValueTypesKept() {
    const QByteArray foreign = "\"bin\"=hex:01,02\n"
                               "\"multi\"=hex(7):61,00,00,00,00,00\n"
                               "\"path\"=hex(2):25,00,41,00,25,00,00,00\n"
                               "\"qword\"=hex(b):01,00,00,00,00,00,00,00\n";
    writeFile(hive(), "Windows Registry Editor Version 5.00\n\n"
                      "[HKEY_CURRENT_USER\\Software\\vantorpub]\n" +
                          foreign);
    FileRegistry store(m_dir->path());
    store.setValue(cu, vantorKey, QStringLiteral("new"), RegistryValue::dword(1));

    // Finding the block whole shows that all four lines kept their bytes, their order and their
    // place next to each other.
    QVERIFY(readFile(hive()).contains(foreign));
    QCOMPARE(store.valueNames(cu, vantorKey),
             QStringList({"bin", "multi", "path", "qword", "new"}));
    // A binary value is listed by name but has no readable value, while hex(2) reads as a string.
    // A name in the list therefore does not promise a result from value().
    QVERIFY(!store.value(cu, vantorKey, QStringLiteral("bin")));
    QCOMPARE(store.value(cu, vantorKey, QStringLiteral("path")), RegistryValue::string("%A%"));

    // Written over with a type of its own, a value takes that type.
    store.setValue(cu, vantorKey, QStringLiteral("bin"), RegistryValue::string("s"));
    QCOMPARE(FileRegistry(m_dir->path()).value(cu, vantorKey, "bin"), RegistryValue::string("s"));
}

// Covers data spread over hundreds of physical lines, in the editor's layout and in a ragged one,
// then checks the form the store writes itself. The 5000 bytes of "bin" take 22 on the first line,
// 25 on each of the next 199 and 3 on the last.
void TestRegistryHive::longValuesOverContinuationLines() {
    QByteArray binary;
    // Since 31 is odd, the sequence runs through all 256 byte values before it repeats: 5, 36, 67
    // and so on.
    for (int i = 0; i < 5000; ++i)
        binary += static_cast<char>((i * 31 + 5) % 256);
    QString text;
    for (int i = 0; i < 3000; ++i)
        text += QChar(u'A' + i % 26);
    text += QStringLiteral("\n张三");
    QByteArray utf16;
    // Lays out UTF-16 by hand, low byte first, with the added QChar(0) as terminator. For example
    // 张, U+5F20, becomes 20 5f.
    for (const QChar c : text + QChar(0))
        utf16 += QByteArray(1, static_cast<char>(c.unicode() & 0xff)) +
                 static_cast<char>(c.unicode() >> 8);
    // One line continued with blanks and tabs around the backslash, and upper-case digits.
    const QByteArray ragged = "\"ragged\"=hex:0A,  \\  \r\n\t0b ,\\\r\n  0C\r\n";
    // "after" stands last to show that the parser notices where the continued data ends and takes
    // the next line as a new value.
    writeFile(hive(), "Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\vantorpub]\r\n" +
                          exportedHexLine("\"bin\"=hex:", binary) +
                          exportedHexLine("\"text\"=hex(1):", utf16) + ragged +
                          "\"after\"=\"1\"\r\n");

    WarningLog log;
    FileRegistry store(m_dir->path());
    QCOMPARE(store.value(cu, vantorKey, QStringLiteral("text")), RegistryValue::string(text));
    QCOMPARE(store.value(cu, vantorKey, QStringLiteral("after")), RegistryValue::string("1"));
    QCOMPARE(store.valueNames(cu, vantorKey), QStringList({"bin", "text", "ragged", "after"}));
    QCOMPARE(log.lines(), QStringList());

    // Rewritten, the binary values keep their bytes, each on one line.
    store.setValue(cu, vantorKey, QStringLiteral("new"), RegistryValue::dword(1));
    const QByteArray written = readFile(hive());
    // The line feeds on both sides pin the value to one single line. They also show that the file
    // was rewritten, because the planted lines end in CRLF and a carriage return would stand
    // before the last line feed.
    QVERIFY(written.contains("\n\"bin\"=hex:" + binary.toHex(',') + "\n"));
    QVERIFY(written.contains("\n\"ragged\"=hex:0a,0b,0c\n"));
    QCOMPARE(parseRegText(written, cu).badLines, 0);
}

// Works on RegistryHive in memory, without a store or a file. Removing many values shifts the
// places of the rest, so the test checks that lookups by name still reach the right data and that
// the order of creation holds.
void TestRegistryHive::valueOrderAndCaseAfterRemovals() {
    // This local hides the member function hive() for the rest of the test.
    RegistryHive hive;
    QVERIFY(hive.createKey(vantorKey));
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        names << QStringLiteral("v%1").arg(i);
        QVERIFY(hive.setValue(vantorKey, names.last(), RegistryValue::dword(quint32(i))));
    }
    // Remove all but every fifth, in another order and case than they were written.
    QStringList kept;
    for (int i = 39; i >= 0; --i) {
        if (i % 5 == 0)
            continue;
        // Deletes by the upper-case name, then again by the original one. The second call must
        // return false, which shows that both spellings mean the same value and that it is gone.
        QVERIFY(hive.deleteValue(vantorKey, QStringLiteral("V%1").arg(i)));
        QVERIFY(!hive.deleteValue(vantorKey, QStringLiteral("v%1").arg(i)));
    }
    for (int i = 0; i < 40; i += 5)
        kept << names.at(i);
    QCOMPARE(hive.valueNames(vantorKey), kept);
    // Each number was stored under its own name, so a lookup that used an outdated position would
    // return another number. v35, for instance, moves from place 35 to place 7.
    for (int i = 0; i < 40; i += 5)
        QCOMPARE(hive.findValue(vantorKey, QStringLiteral("V%1").arg(i))->data,
                 RegistryValue::dword(quint32(i)));
    QVERIFY(!hive.findValue(vantorKey, QStringLiteral("v7")));

    // A value written again after its removal comes last; one written over keeps its place and
    // the case it was created with.
    QVERIFY(hive.setValue(vantorKey, QStringLiteral("v7"), RegistryValue::string("again")));
    QVERIFY(hive.setValue(vantorKey, QStringLiteral("V10"), RegistryValue::string("over")));
    // The same data under another spelling changes nothing, and setValue() says so by returning
    // false. The call before it returned true because the data went from a dword to a string.
    QVERIFY(!hive.setValue(vantorKey, QStringLiteral("v10"), RegistryValue::string("over")));
    kept << QStringLiteral("v7");
    QCOMPARE(hive.valueNames(vantorKey), kept);

    // Case beyond ASCII, also outside the Basic Multilingual Plane (Deseret).
    QVERIFY(hive.setValue(vantorKey, QStringLiteral("Ärger"), RegistryValue::dword(1)));
    // Must hit the value created as "Ärger" and replace its 1 with 2; the name list below still
    // shows the first spelling.
    QVERIFY(hive.setValue(vantorKey, QStringLiteral("äRGER"), RegistryValue::dword(2)));
    // U+10400 and U+10428 are the two cases of one letter. In UTF-16 they are the pairs D801 DC00
    // and D801 DC28, so folding each 16-bit unit by itself would not match them. \U takes exactly
    // eight digits, which leaves the x as a letter.
    const QString deseretUpper = QString::fromUcs4(U"\U00010400x");
    const QString deseretLower = QString::fromUcs4(U"\U00010428X");
    QVERIFY(hive.setValue(vantorKey, deseretUpper, RegistryValue::dword(3)));
    QCOMPARE(hive.findValue(vantorKey, deseretLower)->data, RegistryValue::dword(3));
    QCOMPARE(hive.findValue(vantorKey, QStringLiteral("ÄRGER"))->data, RegistryValue::dword(2));
    kept << QStringLiteral("Ärger") << deseretUpper;
    QCOMPARE(hive.valueNames(vantorKey), kept);

    // The text lists the values in the same order.
    const RegParseResult reread = parseRegText(formatRegText(hive, cu), cu);
    QCOMPARE(reread.badLines, 0);
    // Creation order is kept by the order of the lines in the text, as no other record of it is
    // passed to the parser.
    QCOMPARE(reread.hive.valueNames(vantorKey), kept);
}

// Rows name the values that must still be readable and those that must be gone. Damage is meant to
// cost the bad lines and not their neighbours, so most rows put a good value after the bad one.
void TestRegistryHive::damaged_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("byWrite"); // found by a write rather than a read
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("lost");

    const QByteArray head = "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_CURRENT_USER\\Software\\vantorpub]\n";
    const QStringList none;
    QTest::newRow("garbage line between values")
        << head + "\"a\"=\"1\"\ngarbage here\n\"b\"=\"2\"\n"
        << false << QStringList{"a", "b"} << none;
    QTest::newRow("garbage line, found by a write")
        << head + "\"a\"=\"1\"\ngarbage here\n\"b\"=\"2\"\n"
        << true << QStringList{"a", "b"} << none;
    QTest::newRow("cut off in a string") << head + "\"a\"=\"1\"\n\"b\"=\"unterminated" << false
                                         << QStringList{"a"} << QStringList{"b"};
    // Everything in this file can be read, yet the missing header alone makes it damaged.
    QTest::newRow("no header") << QByteArray(
                                      "[HKEY_CURRENT_USER\\Software\\vantorpub]\n\"a\"=\"1\"\n")
                               << false << QStringList{"a"} << none;
    // The two bad bytes cost the line they stand in; the lines before and after it are still
    // decoded.
    QTest::newRow("invalid UTF-8") << head + "\"a\"=\"1\"\n\"x\"=\"\xff\xfe\"\n\"b\"=\"2\"\n"
                                   << false << QStringList{"a", "b"} << QStringList{"x"};
    QTest::newRow("NUL block after a crash")
        << head + "\"a\"=\"1\"\n" + QByteArray(300, '\0') << true << QStringList{"a"} << none;
    QTest::newRow("value before any key")
        << QByteArray("Windows Registry Editor Version 5.00\n\"x\"=\"1\"\n"
                      "[HKEY_CURRENT_USER\\Software\\vantorpub]\n\"a\"=\"1\"\n")
        << false << QStringList{"a"} << QStringList{"x"};
    // "x" sits under the same path in the other root and must not leak into this one. Adding head
    // again leads back to the own root for "b".
    QTest::newRow("section of the other root")
        << head + "\"a\"=\"1\"\n[HKEY_LOCAL_MACHINE\\Software\\vantorpub]\n\"x\"=\"1\"\n" + head +
               "\"b\"=\"2\"\n"
        << false << QStringList{"a", "b"} << QStringList{"x"};
    // xyz is not hexadecimal, and nine digits do not fit into 32 bits.
    QTest::newRow("bad dword") << head + "\"x\"=dword:xyz\n\"y\"=dword:123456789\n\"a\"=\"1\"\n"
                               << false << QStringList{"a"} << QStringList{"x", "y"};
    QTest::newRow("bad escape") << head + "\"x\"=\"a\\qb\"\n\"a\"=\"1\"\n"
                                << false << QStringList{"a"} << QStringList{"x"};
    // One byte is half a UTF-16 unit. A whole unit without a terminator is accepted, see
    // handWritten_data().
    QTest::newRow("odd UTF-16 length") << head + "\"x\"=hex(1):41\n\"a\"=\"1\"\n"
                                       << false << QStringList{"a"} << QStringList{"x"};
    QTest::newRow("text after the closing quote") << head + "\"x\"=\"1\" junk\n\"a\"=\"1\"\n"
                                                  << false << QStringList{"a"} << QStringList{"x"};
    // 7919 is odd, so the noise goes through all 256 byte values, 16 times in 4096 bytes. It
    // starts with 0d fc, which is no byte order mark.
    QByteArray noise;
    for (int i = 0; i < 4096; ++i)
        noise += static_cast<char>((i * 7919 + 13) % 256);
    // With nothing to rescue, kept and lost are both empty. The row still demands the copy, the
    // warning and a hive that parses.
    QTest::newRow("binary noise") << noise << false << none << none;
}

// Follows a damaged hive through its repair: first what the store still gives, then the copy and
// the warning, then a later store that must find a good file.
void TestRegistryHive::damaged() {
    QFETCH(QByteArray, file);
    QFETCH(bool, byWrite);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, lost);

    writeFile(hive(), file);
    // Lives outside the block so that it counts the warnings of both the first store and the later
    // one.
    WarningLog log;
    {
        FileRegistry store(m_dir->path());
        // Here the write is the store's first access, so the damage has to be found and handled
        // inside setValue(), and the new value must go in on top of the rescued ones.
        if (byWrite)
            store.setValue(cu, vantorKey, QStringLiteral("w"), RegistryValue::string("new"));
        const QStringList names = store.valueNames(cu, vantorKey);
        for (const QString& name : kept)
            QVERIFY2(names.contains(name) && store.value(cu, vantorKey, name), qPrintable(name));
        for (const QString& name : lost)
            QVERIFY2(!names.contains(name), qPrintable(name));
        if (byWrite)
            QCOMPARE(store.value(cu, vantorKey, "w"), RegistryValue::string("new"));
    }

    // One copy of the file as it was, named in one warning together with the hive.
    const QStringList copies = backups(m_dir->path());
    // One copy per damaged file, not per bad line: the "bad dword" row has two bad lines and still
    // expects one.
    QCOMPARE(copies.size(), 1);
    const QString copy = m_dir->filePath(copies.first());
    QVERIFY2(copies.first().startsWith("HKEY_CURRENT_USER.reg.damaged-"), qPrintable(copy));
    // The copy must hold the original bytes, not the rescued part, since the hive itself is
    // rewritten.
    QCOMPARE(readFile(copy), file);
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().contains(hive()) && log.lines().first().contains(copy),
             qPrintable(log.lines().first()));

    // The hive now holds the readable part; later stores find nothing more to repair.
    QCOMPARE(parseRegText(readFile(hive()), cu).badLines, 0);
    FileRegistry later(m_dir->path());
    // createKey() has to return true for a key that is already there, as in the rows with kept
    // values.
    QVERIFY(later.createKey(cu, vantorKey));
    later.setValue(cu, vantorKey, QStringLiteral("later"), RegistryValue::dword(1));
    for (const QString& name : kept)
        QVERIFY(later.value(cu, vantorKey, name));
    QCOMPARE(backups(m_dir->path()).size(), 1);
    QCOMPARE(log.lines().size(), 1);
}

void TestRegistryHive::unusableFolder_data() {
    QTest::addColumn<QString>("blocker");   // what stands where the store needs to write
    QTest::addColumn<bool>("startingKeys"); // reads still give a fresh hive's keys
    QTest::newRow("folder is a file") << "file" << false;
    QTest::newRow("hive is a folder") << "hive" << false;
    // A missing folder reads like a hive that has not been written yet, so the starting keys show.
    // In the other two rows something stands in the way, and reads show no keys at all.
    QTest::newRow("folder missing") << "missing" << true;
}

// Reads give empty results without throwing. Of the writes, setValue() throws, while createKey(),
// deleteValue() and deleteKey() return false.
void TestRegistryHive::unusableFolder() {
    QFETCH(QString, blocker);
    QFETCH(bool, startingKeys);

    QString dir = m_dir->path();
    if (blocker == QLatin1String("file")) {
        dir = m_dir->filePath(QStringLiteral("plain-file"));
        writeFile(dir, "not a folder");
    } else if (blocker == QLatin1String("hive")) {
        QVERIFY(QDir().mkdir(hive()));
    } else {
        dir = m_dir->filePath(QStringLiteral("missing"));
    }

    FileRegistry store(dir);
    QCOMPARE(store.keyExists(cu, QStringLiteral("Software")), startingKeys);
    QCOMPARE(store.subkeyNames(cu, QString()).isEmpty(), !startingKeys);
    QVERIFY(!store.value(cu, QStringLiteral("Software"), QStringLiteral("v")));
    // Holds for the missing folder as well: the store is not expected to create it. That is the
    // work of registryDirectory(), see directory().
    QVERIFY(!store.createKey(cu, vantorKey));
    QVERIFY_THROWS_EXCEPTION(RegistryError, store.setValue(cu, QStringLiteral("Software"), "v",
                                                           RegistryValue::dword(1)));
    QVERIFY(!store.deleteValue(cu, QStringLiteral("Software"), QStringLiteral("v")));
    QVERIFY(!store.deleteKey(cu, QStringLiteral("Software")));
    // The refused createKey() must not leave the key behind in memory, where a later read would
    // show it.
    QVERIFY(!store.keyExists(cu, vantorKey));
    // A folder in the hive's place must be left standing, neither removed nor replaced by a file.
    if (blocker == QLatin1String("hive"))
        QVERIFY(QFileInfo(hive()).isDir());
}

void TestRegistryHive::twoStoresShareAHive() {
    // Two stores on one folder, as two processes would have.
    FileRegistry first(m_dir->path());
    FileRegistry second(m_dir->path());
    QVERIFY(first.createKey(cu, vantorKey));
    // The second store was made before the key existed, so it has to notice the change that the
    // first one made.
    QVERIFY(second.keyExists(cu, vantorKey));
    // Interleaved writes with no read between them: each writer has to build on the file as the
    // other left it, not on what it read itself before.
    for (int i = 0; i < 40; ++i) {
        // Even numbers go through the first store, odd ones through the second. A store that wrote
        // from its own older picture would wipe out the other's last value.
        FileRegistry& writer = i % 2 ? second : first;
        writer.setValue(cu, vantorKey, QStringLiteral("v%1").arg(i),
                        RegistryValue::dword(static_cast<std::uint32_t>(i)));
    }
    // v0 was written by the first store and is deleted by the second, and the first must then stop
    // finding it.
    QVERIFY(second.deleteValue(cu, vantorKey, QStringLiteral("v0")));
    QVERIFY(!first.value(cu, vantorKey, QStringLiteral("v0")));
    QCOMPARE(first.value(cu, vantorKey, QStringLiteral("v39")), RegistryValue::dword(39));

    const FileRegistry third(m_dir->path());
    // 40 values were written and one was deleted, which leaves v1 to v39.
    QCOMPARE(third.valueNames(cu, vantorKey).size(), 39);
    for (int i = 1; i < 40; ++i)
        QCOMPARE(third.value(cu, vantorKey, QStringLiteral("v%1").arg(i)), RegistryValue::dword(i));
}

void TestRegistryHive::leftoverTemporaryFilesRemoved() {
    // What a writer killed between creating and renaming its temporary file leaves behind.
    const QString leftover = m_dir->filePath(QStringLiteral(".HKEY_CURRENT_USER.reg.tmp-AbC123"));
    writeFile(leftover, "Windows Registry Editor Version 5.00\n");
    const QString other = m_dir->filePath(QStringLiteral(".HKEY_LOCAL_MACHINE.reg.tmp-AbC123"));
    writeFile(other, "");

    FileRegistry store(m_dir->path());
    QVERIFY(store.createKey(cu, vantorKey));
    QVERIFY(!QFile::exists(leftover));
    QVERIFY(QFile::exists(other)); // that hive's writers sweep their own
    // Writing to one root must not create a hive file for the other.
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("*.reg")}, QDir::Files),
             QStringList{"HKEY_CURRENT_USER.reg"});
}

// Rows go down the order of choice: the environment variable, the configured folder, the data
// home, then the home folder. The last two get vantor/registry appended, while the first two are
// used as they are.
void TestRegistryHive::directory_data() {
    QTest::addColumn<QString>("variable"); // $VANTOR_REGISTRY_DIR; null: unset
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("dataHome"); // $XDG_DATA_HOME; null: unset
    QTest::addColumn<QString>("expected"); // below the temporary folder

    // A null string, which EnvironmentVariable takes as "unset". The "" in other rows is empty but
    // not null and sets the variable to nothing.
    const QString unset;
    QTest::newRow("variable first") << "env"
                                    << "conf"
                                    << "xdg"
                                    << "env";
    QTest::newRow("empty variable ignored") << ""
                                            << "conf"
                                            << "xdg"
                                            << "conf";
    QTest::newRow("configured") << unset << "conf/deeper"
                                << "xdg"
                                << "conf/deeper";
    QTest::newRow("data home") << unset << ""
                               << "xdg"
                               << "xdg/vantor/registry";
    QTest::newRow("home when no data home")
        << unset << "" << unset << "home/.local/share/vantor/registry";
    QTest::newRow("relative data home ignored") << unset << ""
                                                << "relative"
                                                << "home/.local/share/vantor/registry";
}

void TestRegistryHive::directory() {
    QFETCH(QString, variable);
    QFETCH(QString, configured);
    QFETCH(QString, dataHome);
    QFETCH(QString, expected);

    // Puts a path under the temporary folder. Empty and "relative" stay as they are, because the
    // prefix would make them absolute and the rows would no longer test what they name.
    const auto below = [this](const QString& path) {
        return path.isEmpty() || path == QLatin1String("relative") ? path : m_dir->filePath(path);
    };
    // HOME is replaced in every row, so that a fallback to it creates folders under the temporary
    // one and not in the real home. All three variables are put back when the test function ends.
    EnvironmentVariable home("HOME", m_dir->filePath(QStringLiteral("home")));
    EnvironmentVariable registry("VANTOR_REGISTRY_DIR",
                                 variable.isNull() ? variable : below(variable));
    EnvironmentVariable data("XDG_DATA_HOME", dataHome.isNull() ? dataHome : below(dataHome));

    // None of the expected folders exists yet, so the call must create them along with their
    // parents, as for conf/deeper.
    const QString dir = registryDirectory(below(configured));
    QCOMPARE(dir, m_dir->filePath(expected));
    // The word struct is needed because the function stat() hides the type of the same name.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(dir).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    // The mask removes the file type and leaves the permission bits. Access must be for the owner
    // alone; a plain mkdir with mode 0777 under a umask of 022 would give 0755.
    QCOMPARE(info.st_mode & 0777, 0700u);
    QCOMPARE(registryDirectory(below(configured)), dir); // an existing folder is fine
}

// Starts a QCoreApplication without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestRegistryHive)
#include "tst_registry_hive.moc"
