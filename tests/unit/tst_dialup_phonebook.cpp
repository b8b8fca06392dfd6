// The dial-up phonebook file: every field of an entry written and read back from the real file,
// rewrites that keep the other entries, deletion, entry names, and damaged files.
#include "platform/linux/dialup/ini_sections.h"
#include "platform/linux/dialup/linux_dialup.h"
#include "platform/linux/dialup/phonebook_file.h"
#include "platform/linux/secrets/key_file_protector.h"
#include "support/dialup_errors.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace vantor;

// Writes phonebook entries through PhonebookFile or LinuxDialup, then checks them from two sides:
// read back as a DialEntry, and parsed straight from the bytes on disk with parseIniSections. Two
// sample entries supply the values, and a fresh folder for each test or data row keeps the
// phonebooks apart. Other tests start from hand-written or damaged content to show what a rewrite
// keeps, drops or refuses. Registering DialEntry as a metatype lets a test table carry whole
// entries in a column; it has to stand at global scope, before that use.
Q_DECLARE_METATYPE(vantor::DialEntry)

namespace {

// The entry a strong-encryption dial in mode two writes.
DialEntry strongEntry() {
    DialEntry e;
    e.localPhoneNumber = QStringLiteral("203.0.113.7");
    e.deviceType = QStringLiteral("vpn");
    e.deviceName = QStringLiteral("WAN Miniport (L2TP)");
    e.type = ras::RASET_Vpn;
    e.vpnStrategy = ras::VS_L2tpOnly;
    e.encryptionType = ras::ET_RequireMax;
    e.options = 0x21301618;
    e.options2 = 0;
    e.framingProtocol = ras::RASFP_Ppp;
    e.netProtocols = ras::RASNP_Ip;
    e.countryId = 86;
    e.countryCode = 86;
    e.dialMode = ras::RASEDM_DialAll;
    // Stands in the file as 4294967295, the largest unsigned 32-bit value, so reading it back
    // needs an unsigned parse.
    e.idleDisconnectSeconds = ras::RASIDS_Disabled;
    return e;
}

// Complements strongEntry: it fills the area code, addresses, redial settings, script and DLL that
// the other leaves at their defaults, so a field lost on the way shows up as a difference.
DialEntry otherEntry() {
    DialEntry e;
    e.localPhoneNumber = QStringLiteral("vpn.example.net");
    e.areaCode = QStringLiteral("010");
    e.deviceType = QStringLiteral("vpn");
    // Text outside ASCII, which has to survive the encoding of the file in both directions.
    e.deviceName = QStringLiteral("WAN 微型端口 (PPTP)");
    e.vpnStrategy = ras::VS_PptpOnly;
    e.encryptionType = ras::ET_Optional;
    e.options = 0x39341618;
    // Only the top bit is set: 2147483648, one more than a signed 32-bit number can hold.
    e.options2 = 0x80000000;
    e.countryId = 1;
    e.countryCode = 1;
    e.ipAddress = QStringLiteral("10.1.2.3");
    e.dnsAddress = QStringLiteral("10.0.0.53");
    e.dnsAltAddress = QStringLiteral("10.0.0.54");
    e.winsAddress = QStringLiteral("10.0.0.55");
    e.winsAltAddress = QStringLiteral("10.0.0.56");
    e.dialMode = ras::RASEDM_DialAsNeeded;
    e.idleDisconnectSeconds = 300;
    e.redialCount = 3;
    e.redialPause = 60;
    e.script = QStringLiteral("login.scp");
    e.customDialDll = QStringLiteral("custom.dll");
    return e;
}

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the folders first, because the phonebook lies several levels below the test folder. A
// short write counts as failure, and the file is closed on return, before the code under test
// opens it.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The sections of the file as they stand on disk.
QList<IniSection> sectionsOnDisk(const QString& path) {
    QStringList problems;
    const QList<IniSection> sections = parseIniSections(contentOf(path), problems);
    if (!problems.isEmpty())
        qWarning() << "unexpected problems" << problems;
    return sections;
}

// An unanchored pattern, so the text before and after it in the warning, such as a path, does not
// matter.
const QRegularExpression DamagedWarning(QStringLiteral("is damaged; using its readable part"));

} // namespace

// Tests whose name has a _data partner run once per row of that table. Those without one build
// their own file, and several compare the state on disk before and after a refused or repeated
// write.
class TestDialupPhonebook : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void pathFollowsSettings_data();
    void pathFollowsSettings();
    void everyFieldIsWrittenToTheFile_data();
    void everyFieldIsWrittenToTheFile();
    void entryReadsBackFieldByField_data();
    void entryReadsBackFieldByField();
    void rewriteKeepsOtherEntriesAndUnknownKeys();
    void deleteRemovesOnlyThatEntry();
    void entryNames_data();
    void entryNames();
    void invalidNameIsNotWritten();
    void fieldWithLineBreakIsRefused();
    void damagedFileUsesItsReadablePart();
    void unreadableNumberKeepsDefault();
    void unreadablePhonebookIsNotReplaced();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only works out the path; whether the file exists depends on what the test has written.
    QString pbk() const { return PhonebookFile::pathFor(m_dir->path()); }
};

// Replacing the folder for each row matters for entryNames, where a name left by an earlier row
// would turn an expected 0 into AlreadyExists.
void TestDialupPhonebook::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestDialupPhonebook::pathFollowsSettings_data() {
    QTest::addColumn<QString>("phonebookDir");
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("expected");
    // Both settings are given, and the configured folder wins. It gets no "vantor" level, unlike
    // the data folder in the next row.
    QTest::newRow("configured folder") << "/srv/pbk"
                                       << "/home/u/.data"
                                       << "/srv/pbk/Microsoft/Network/Connections/Pbk/rasphone.pbk";
    QTest::newRow("empty: the data folder")
        << ""
        << "/home/u/.data"
        << "/home/u/.data/vantor/Microsoft/Network/Connections/Pbk/rasphone.pbk";
}

void TestDialupPhonebook::pathFollowsSettings() {
    QFETCH(QString, phonebookDir);
    QFETCH(QString, dataHome);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    const QString path = PhonebookFile::pathFor(phonebookDir);
    // Restored before the comparison, because QCOMPARE leaves the function when it fails and would
    // skip anything after it.
    qputenv("XDG_DATA_HOME", saved);
    QCOMPARE(path, expected);
}

// Each row names one key and its exact text in the file, so a renamed key or another number format
// is caught even when reading and writing still agree with each other.
void TestDialupPhonebook::everyFieldIsWrittenToTheFile_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("phone number") << "PhoneNumber"
                                  << "203.0.113.7";
    // An empty field is still written: the test wants the key present with an empty value.
    QTest::newRow("area code") << "AreaCode"
                               << "";
    QTest::newRow("device type") << "DeviceType"
                                 << "vpn";
    QTest::newRow("device name") << "Device"
                                 << "WAN Miniport (L2TP)";
    QTest::newRow("entry type") << "Type"
                                << "2";
    QTest::newRow("VPN strategy") << "VpnStrategy"
                                  << "3";
    QTest::newRow("encryption type") << "DataEncryption"
                                     << "2";
    // The option words are written as hexadecimal with eight digits, so the zero in the next row
    // becomes 0x00000000; the other numbers are plain decimal.
    QTest::newRow("options") << "Options"
                             << "0x21301618";
    QTest::newRow("options 2") << "Options2"
                               << "0x00000000";
    QTest::newRow("framing") << "FramingProtocol"
                             << "1";
    QTest::newRow("protocols") << "NetProtocols"
                               << "4";
    QTest::newRow("country id") << "CountryID"
                                << "86";
    QTest::newRow("country code") << "CountryCode"
                                  << "86";
    QTest::newRow("IP address") << "IpAddress"
                                << "0.0.0.0";
    QTest::newRow("DNS") << "IpDnsAddress"
                         << "0.0.0.0";
    QTest::newRow("DNS 2") << "IpDns2Address"
                           << "0.0.0.0";
    QTest::newRow("WINS") << "IpWinsAddress"
                          << "0.0.0.0";
    QTest::newRow("WINS 2") << "IpWins2Address"
                            << "0.0.0.0";
    QTest::newRow("dial mode") << "DialMode"
                               << "1";
    QTest::newRow("idle disconnect") << "IdleDisconnectSeconds"
                                     << "4294967295";
    QTest::newRow("redial count") << "RedialAttempts"
                                  << "0";
    QTest::newRow("redial pause") << "RedialSeconds"
                                  << "0";
    QTest::newRow("script") << "Script"
                            << "";
    QTest::newRow("custom dial DLL") << "CustomDialDll"
                                     << "";
}

void TestDialupPhonebook::everyFieldIsWrittenToTheFile() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    PhonebookFile phonebook(pbk());
    QCOMPARE(phonebook.writeEntry(QStringLiteral("1215724401"), strongEntry()), 0);
    const QList<IniSection> sections = sectionsOnDisk(pbk());
    QCOMPARE(sections.size(), 1);
    QCOMPARE(sections[0].name, QStringLiteral("1215724401"));
    QCOMPARE(sections[0].value(key), value);
    // QCOMPARE treats a null and an empty QString as equal, so the rows that expect "" need this
    // check to tell a missing key from an empty one.
    QVERIFY(!sections[0].value(key).isNull());
}

void TestDialupPhonebook::entryReadsBackFieldByField_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<DialEntry>("entry");
    QTest::newRow("strong mode two") << "1215724401" << strongEntry();
    QTest::newRow("every field set") << "other entry" << otherEntry();
    // The '=' inside a section header must not make the line look like a key with a value.
    QTest::newRow("name with '=' and Chinese") << "线路 a=b" << otherEntry();
    QTest::newRow("defaults") << "x" << DialEntry{};
}

void TestDialupPhonebook::entryReadsBackFieldByField() {
    QFETCH(QString, name);
    QFETCH(DialEntry, entry);
    // Goes through LinuxDialup, the layer that callers use; the end of the test reads the same
    // file with PhonebookFile alone.
    LinuxDialup dialup(pbk(), std::make_unique<KeyFileProtector>(m_dir->filePath("keys")));
    QCOMPARE(dialup.setEntryProperties(name, entry), 0);
    DialEntry read;
    QCOMPARE(dialup.getEntryProperties(name, read), 0);
    // Compared one by one so that a failure names the field; the whole-entry comparison at the end
    // covers a field that is missing from this list. A new field of DialEntry needs a line here.
    QCOMPARE(read.localPhoneNumber, entry.localPhoneNumber);
    QCOMPARE(read.areaCode, entry.areaCode);
    QCOMPARE(read.deviceType, entry.deviceType);
    QCOMPARE(read.deviceName, entry.deviceName);
    QCOMPARE(read.type, entry.type);
    QCOMPARE(read.vpnStrategy, entry.vpnStrategy);
    QCOMPARE(read.encryptionType, entry.encryptionType);
    QCOMPARE(read.options, entry.options);
    QCOMPARE(read.options2, entry.options2);
    QCOMPARE(read.framingProtocol, entry.framingProtocol);
    QCOMPARE(read.netProtocols, entry.netProtocols);
    QCOMPARE(read.countryId, entry.countryId);
    QCOMPARE(read.countryCode, entry.countryCode);
    QCOMPARE(read.ipAddress, entry.ipAddress);
    QCOMPARE(read.dnsAddress, entry.dnsAddress);
    QCOMPARE(read.dnsAltAddress, entry.dnsAltAddress);
    QCOMPARE(read.winsAddress, entry.winsAddress);
    QCOMPARE(read.winsAltAddress, entry.winsAltAddress);
    QCOMPARE(read.dialMode, entry.dialMode);
    QCOMPARE(read.idleDisconnectSeconds, entry.idleDisconnectSeconds);
    QCOMPARE(read.redialCount, entry.redialCount);
    QCOMPARE(read.redialPause, entry.redialPause);
    QCOMPARE(read.script, entry.script);
    QCOMPARE(read.customDialDll, entry.customDialDll);
    QVERIFY(read == entry); // no field forgotten above
    // A second program reading the same file sees the same entry.
    DialEntry again;
    QCOMPARE(PhonebookFile(pbk()).readEntry(name, again), 0);
    QVERIFY(again == entry);
}

// Covers a new entry and a changed one in a file that already has content. The new entry goes to
// the end, the changed one keeps its place, and keys that DialEntry does not know stay in their
// sections.
void TestDialupPhonebook::rewriteKeepsOtherEntriesAndUnknownKeys() {
    QVERIFY(writeFile(pbk(), "; written by hand\n[first]\nPhoneNumber=1.1.1.1\nUnknownKey=kept\n"
                             "\n[second]\nPhoneNumber=2.2.2.2\nAutoLogon=0\n"));
    PhonebookFile phonebook(pbk());
    QCOMPARE(phonebook.writeEntry(QStringLiteral("third"), strongEntry()), 0);
    DialEntry changed = otherEntry();
    QCOMPARE(phonebook.writeEntry(QStringLiteral("SECOND"), changed), 0); // names ignore case

    const QList<IniSection> sections = sectionsOnDisk(pbk());
    QCOMPARE(sections.size(), 3);
    QCOMPARE(sections[0].name, QStringLiteral("first"));
    QCOMPARE(sections[0].value("PhoneNumber"), QStringLiteral("1.1.1.1"));
    QCOMPARE(sections[0].value("UnknownKey"), QStringLiteral("kept"));
    QCOMPARE(sections[1].name, QStringLiteral("second")); // the stored spelling stays
    QCOMPARE(sections[1].value("PhoneNumber"), changed.localPhoneNumber);
    // AutoLogon is not among the written fields, so its survival shows that the section was
    // updated key by key and not replaced.
    QCOMPARE(sections[1].value("AutoLogon"), QStringLiteral("0"));
    QCOMPARE(sections[2].name, QStringLiteral("third"));
    DialEntry third;
    QCOMPARE(phonebook.readEntry(QStringLiteral("third"), third), 0);
    QVERIFY(third == strongEntry());
    // Durable replacement leaves no temporary file behind.
    const QStringList left = QDir(QFileInfo(pbk()).absolutePath())
                                 .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    // The lock file is expected to stay. entryList sorts by name unless told otherwise, so the
    // order is fixed.
    QCOMPARE(left, (QStringList{"rasphone.pbk", "rasphone.pbk.lock"}));
}

void TestDialupPhonebook::deleteRemovesOnlyThatEntry() {
    PhonebookFile phonebook(pbk());
    for (const char* name : {"a", "b", "c"})
        QCOMPARE(phonebook.writeEntry(QLatin1String(name), strongEntry()), 0);
    // Deletes "b" by its other case; "a" and "c" keep their order.
    QCOMPARE(phonebook.deleteEntry(QStringLiteral("B")), 0);
    QCOMPARE(phonebook.entryNames(), (QStringList{"a", "c"}));
    QCOMPARE(sectionsOnDisk(pbk()).size(), 2);
    // A second deletion reports the entry as missing and does not count as success.
    QCOMPARE(phonebook.deleteEntry(QStringLiteral("b")), dialup_error::EntryNotFound);
    DialEntry gone;
    QCOMPARE(phonebook.readEntry(QStringLiteral("b"), gone), dialup_error::EntryNotFound);
    // With no phonebook at all the answer is the same code, not a file error.
    QCOMPARE(PhonebookFile(m_dir->filePath("none.pbk")).deleteEntry("a"),
             dialup_error::EntryNotFound);
}

// 0 means that the name is valid and still free. The rows at 256 and 257 characters mark the two
// sides of the length limit.
void TestDialupPhonebook::entryNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expected");
    QTest::newRow("time stamp") << "1215724401" << 0;
    QTest::newRow("spaces inside") << "my line 1" << 0;
    QTest::newRow("Chinese") << "线路一" << 0;
    QTest::newRow("equals sign") << "a=b" << 0;
    QTest::newRow("256 characters") << QString(256, QLatin1Char('n')) << 0;
    QTest::newRow("exists") << "existing" << dialup_error::AlreadyExists;
    QTest::newRow("exists, other case") << "EXISTING" << dialup_error::AlreadyExists;
    QTest::newRow("empty") << "" << dialup_error::InvalidName;
    QTest::newRow("blank") << "   " << dialup_error::InvalidName;
    QTest::newRow("no letter or digit") << "-- --" << dialup_error::InvalidName;
    QTest::newRow("leading dot") << ".hidden" << dialup_error::InvalidName;
    QTest::newRow("opening bracket") << "a[b" << dialup_error::InvalidName;
    QTest::newRow("closing bracket") << "a]b" << dialup_error::InvalidName;
    QTest::newRow("line feed") << "a\nb" << dialup_error::InvalidName;
    QTest::newRow("carriage return") << "a\rb" << dialup_error::InvalidName;
    QTest::newRow("tab") << "a\tb" << dialup_error::InvalidName;
    // U+2028 is neither a line feed nor a control character, so a check for those two alone would
    // let it through.
    QTest::newRow("unicode line separator")
        << QStringLiteral("a\u2028b") << dialup_error::InvalidName;
    QTest::newRow("257 characters") << QString(257, QLatin1Char('n')) << dialup_error::InvalidName;
}

void TestDialupPhonebook::entryNames() {
    QFETCH(QString, name);
    QFETCH(int, expected);
    PhonebookFile phonebook(pbk());
    // Gives the two "exists" rows an entry to collide with, and puts each new name into a
    // phonebook that is not empty.
    QCOMPARE(phonebook.writeEntry(QStringLiteral("existing"), strongEntry()), 0);
    QCOMPARE(phonebook.validateEntryName(name), expected);
    if (expected == 0) {
        // An accepted name has to be writable as well, and taken afterwards. So the validation
        // answers for new entries only; writeEntry itself accepts an existing name and rewrites
        // that entry.
        QCOMPARE(phonebook.writeEntry(name, strongEntry()), 0);
        QCOMPARE(phonebook.validateEntryName(name), dialup_error::AlreadyExists);
        QVERIFY(phonebook.entryNames().contains(name));
    }
}

void TestDialupPhonebook::invalidNameIsNotWritten() {
    PhonebookFile phonebook(pbk());
    // Put between brackets, this name would give "[x]" and "[y]" on two lines, two sections in
    // place of one. writeEntry has to check names itself, since a caller may not have validated
    // them.
    QCOMPARE(phonebook.writeEntry(QStringLiteral("x]\n[y"), strongEntry()),
             dialup_error::InvalidName);
    // The refusal comes before anything is written, so no empty phonebook is left.
    QVERIFY(!QFile::exists(pbk()));
}

void TestDialupPhonebook::fieldWithLineBreakIsRefused() {
    PhonebookFile phonebook(pbk());
    QCOMPARE(phonebook.writeEntry(QStringLiteral("good"), strongEntry()), 0);
    // Holds the exact bytes, so the last comparison also notices a rewrite that changes only
    // spacing or order.
    const QByteArray before = contentOf(pbk());
    DialEntry evil = strongEntry();
    // Written as it stands, the value would end its line and add a section "injected" with its own
    // phone number.
    evil.localPhoneNumber = QStringLiteral("1.2.3.4\n[injected]\nPhoneNumber=6.6.6.6");
    QCOMPARE(phonebook.writeEntry(QStringLiteral("bad"), evil), dialup_error::InvalidParameter);
    evil = strongEntry();
    // A single carriage return at the very end is enough to be refused; no line feed is needed.
    evil.deviceName = QStringLiteral("dev\r");
    // Aimed at the entry that exists, to show that a refused rewrite leaves the earlier version in
    // place.
    QCOMPARE(phonebook.writeEntry(QStringLiteral("good"), evil), dialup_error::InvalidParameter);
    QCOMPARE(contentOf(pbk()), before);
}

void TestDialupPhonebook::damagedFileUsesItsReadablePart() {
    // Each kind of damage has its own line: a key before any section, a line without '=', a header
    // without its closing bracket, and a section name used twice. "[kept]" with CRLF endings and
    // "[also kept]" are the readable sections that have to survive.
    QVERIFY(writeFile(pbk(), QByteArray("stray=before any section\n"
                                        "[kept]\r\nPhoneNumber=1.1.1.1\r\n"
                                        "garbage line without equals\n"
                                        "[broken header\nPhoneNumber=9.9.9.9\n"
                                        "[kept]\nPhoneNumber=repeat\n"
                                        "[also kept]\nPhoneNumber=2.2.2.2\n\xff\xfe\x00junk\n")));
    PhonebookFile phonebook(pbk());
    // Has to be set before the call that logs. It covers one message and fails the test if that
    // message never comes, so it checks the warning and also keeps it out of the output.
    QTest::ignoreMessage(QtWarningMsg, DamagedWarning);
    DialEntry kept;
    QCOMPARE(phonebook.readEntry(QStringLiteral("kept"), kept), 0);
    QCOMPARE(kept.localPhoneNumber, QStringLiteral("1.1.1.1"));

    // Expected once more because writeEntry reads the damaged file again before it replaces it.
    QTest::ignoreMessage(QtWarningMsg, DamagedWarning);
    QCOMPARE(phonebook.writeEntry(QStringLiteral("new"), strongEntry()), 0);
    // The rewrite keeps what could be read and drops the rest.
    const QList<IniSection> sections = sectionsOnDisk(pbk());
    QCOMPARE(sections.size(), 3);
    QCOMPARE(sections[0].name, QStringLiteral("kept"));
    QCOMPARE(sections[0].value("PhoneNumber"), QStringLiteral("1.1.1.1"));
    QCOMPARE(sections[1].name, QStringLiteral("also kept"));
    QCOMPARE(sections[1].value("PhoneNumber"), QStringLiteral("2.2.2.2"));
    QCOMPARE(sections[2].name, QStringLiteral("new"));
}

void TestDialupPhonebook::unreadableNumberKeepsDefault() {
    // "three" is no number, and 0x1ffffffff needs 33 bits, one more than the option field has.
    // DataEncryption between them is good and has to be read as usual.
    QVERIFY(writeFile(pbk(), "[e]\nVpnStrategy=three\nDataEncryption=2\nOptions=0x1ffffffff\n"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("VpnStrategy is not a number")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("Options is not a number")));
    DialEntry e;
    QCOMPARE(PhonebookFile(pbk()).readEntry(QStringLiteral("e"), e), 0);
    // Compared with a default DialEntry and not with a literal, so the test still holds if the
    // defaults change.
    QCOMPARE(e.vpnStrategy, DialEntry{}.vpnStrategy);
    QCOMPARE(e.options, DialEntry{}.options);
    QCOMPARE(e.encryptionType, ras::ET_RequireMax);
}

void TestDialupPhonebook::unreadablePhonebookIsNotReplaced() {
    // mkpath creates the last part of the path as a folder too, so opening it as a file fails even
    // for a user who may read everything.
    QVERIFY(QDir().mkpath(pbk())); // a folder where the file should be
    PhonebookFile phonebook(pbk());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot read")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot write")));
    // A phonebook that cannot be read must not be taken for an empty one: writing then would
    // replace every stored entry with the new one alone.
    QCOMPARE(phonebook.writeEntry(QStringLiteral("e"), strongEntry()),
             dialup_error::CannotWritePhonebook);
    // The folder still stands, so the attempt did not remove or rename what was in its place.
    QVERIFY(QFileInfo(pbk()).isDir());
}

// The .moc include that follows is needed because the Q_OBJECT class is declared in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestDialupPhonebook)
#include "tst_dialup_phonebook.moc"
