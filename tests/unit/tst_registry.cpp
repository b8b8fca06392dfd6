// The registry accessor over the file-backed store: value types and defaults, the open-key rules,
// names, deletions and the keys a fresh machine hive starts with.

#include "platform/linux/registry/file_registry.h"
#include "support/registry_accessor.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace vantor;

namespace {

// Exercises RegistryAccessor, which keeps a root and an open key, on top of FileRegistry, which
// holds the keys in hive files below a directory. Each test row starts in an empty temporary
// directory, so the store shows just its starting keys. Tests plant values through the store, act
// through the accessor, and often finish with a second FileRegistry on the same directory to prove
// that the change reached the disk. Reads without an open key give defaults while writes raise
// RegistryError, and names match without regard to case.
const QString vantorKey = QStringLiteral("Software\\vantorpub");

// The result of a read, or an invalid variant when it raised RegistryError.
template <typename Read> QVariant attempt(Read read) {
    try {
        // A read that returns gives a valid variant even for an empty text, false or 0, so a
        // default cannot be mistaken for a raised error.
        return QVariant::fromValue(read());
    } catch (const RegistryError&) {
        return QVariant();
    }
}

RegistryRoot rootOf(bool machine) {
    return machine ? RegistryRoot::LocalMachine : RegistryRoot::CurrentUser;
}

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void reads_data();
    void reads();
    void writes_data();
    void writes();
    void openKey_data();
    void openKey();
    void noOpenKey_data();
    void noOpenKey();
    void openKeyDeletedElsewhere();
    void caseInsensitiveNames();
    void deleteValueAndKey();
    void names();
    void startingKeys_data();
    void startingKeys();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after the directory so that it is destroyed first, as cleanup also does.
    std::unique_ptr<FileRegistry> m_store;
};

void TestRegistry::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // No hive file exists yet at this point; what the store offers now are its starting keys.
    m_store = std::make_unique<FileRegistry>(m_dir->path());
}

void TestRegistry::cleanup() {
    // The store goes before the directory that its files lie in.
    m_store.reset();
    m_dir.reset();
}

void TestRegistry::reads_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("stored");   // QString: REG_SZ, uint: REG_DWORD, invalid: none
    QTest::addColumn<QVariant>("asString"); // invalid: raises RegistryError
    QTest::addColumn<QVariant>("asBool");
    QTest::addColumn<QVariant>("asInteger");

    // An invalid variant, which is what attempt gives for a raised RegistryError.
    const QVariant raises;
    // A missing value is no error: the three reads fall back to the empty text, false and 0.
    // Errors come from a value of the wrong type.
    QTest::newRow("missing") << "v" << QVariant() << QVariant(QString()) << QVariant(false)
                             << QVariant(0);
    // The empty name stands for the key's default value, which follows the same rules as a named
    // one.
    QTest::newRow("missing default value")
        << "" << QVariant() << QVariant(QString()) << QVariant(false) << QVariant(0);
    QTest::newRow("string") << "v" << QVariant(QStringLiteral("abc")) << QVariant("abc") << raises
                            << raises;
    // A null and an empty QString compare equal, so this row does not settle which of the two
    // comes back.
    QTest::newRow("empty string") << "v" << QVariant(QString("")) << QVariant(QString()) << raises
                                  << raises;
    // Types are not converted: a text of digits still raises when read as a bool or an integer.
    QTest::newRow("digits stored as string")
        << "v" << QVariant("1") << QVariant("1") << raises << raises;
    QTest::newRow("dword 0") << "v" << QVariant(0u) << raises << QVariant(false) << QVariant(0);
    QTest::newRow("dword 1") << "v" << QVariant(1u) << raises << QVariant(true) << QVariant(1);
    // Any number other than 0 reads as true, not just 1.
    QTest::newRow("dword 10") << "v" << QVariant(10u) << raises << QVariant(true) << QVariant(10);
    // The 32 bits are read as a signed number, so 0xffffffff becomes -1.
    QTest::newRow("dword all ones")
        << "v" << QVariant(0xffffffffu) << raises << QVariant(true) << QVariant(-1);
    QTest::newRow("default value dword")
        << "" << QVariant(2u) << raises << QVariant(true) << QVariant(2);
}

void TestRegistry::reads() {
    QFETCH(QString, name);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, asString);
    QFETCH(QVariant, asBool);
    QFETCH(QVariant, asInteger);

    const auto root = RegistryRoot::CurrentUser;
    // The key has to exist beforehand, because the accessor opens it below without permission to
    // create.
    QVERIFY(m_store->createKey(root, vantorKey));
    // The variant's type picks the registry type; an invalid one stores nothing and leaves the
    // value missing.
    if (stored.typeId() == QMetaType::QString)
        m_store->setValue(root, vantorKey, name, RegistryValue::string(stored.toString()));
    else if (stored.isValid())
        m_store->setValue(root, vantorKey, name, RegistryValue::dword(stored.toUInt()));

    RegistryAccessor reg(*m_store);
    QVERIFY(reg.openKey(QStringLiteral("\\Software\\vantorpub"), false));
    // Existence does not depend on the type, so it holds even where a read of that value raises.
    QCOMPARE(reg.valueExists(name), stored.isValid());
    QCOMPARE(attempt([&] { return reg.readString(name); }), asString);
    QCOMPARE(attempt([&] { return reg.readBool(name); }), asBool);
    QCOMPARE(attempt([&] { return reg.readInteger(name); }), asInteger);
}

void TestRegistry::writes_data() {
    QTest::addColumn<QString>("write");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<QVariant>("before"); // a value of the other type, replaced by the write
    QTest::addColumn<QVariant>("stored"); // QString: REG_SZ, uint: REG_DWORD

    // The old value is a text, so the write has to change the type along with the data.
    QTest::newRow("bool true") << "bool" << QVariant(true) << QVariant("old") << QVariant(1u);
    QTest::newRow("bool false") << "bool" << QVariant(false) << QVariant("old") << QVariant(0u);
    QTest::newRow("integer") << "integer" << QVariant(10) << QVariant("old") << QVariant(10u);
    // The reverse of reading all ones: -1 is stored as the DWORD 0xffffffff.
    QTest::newRow("negative integer")
        << "integer" << QVariant(-1) << QVariant() << QVariant(0xffffffffu);
    QTest::newRow("string") << "string" << QVariant("x") << QVariant(7u) << QVariant("x");
    QTest::newRow("empty string") << "string" << QVariant(QString("")) << QVariant()
                                  << QVariant(QString(""));
}

void TestRegistry::writes() {
    QFETCH(QString, write);
    QFETCH(QVariant, argument);
    QFETCH(QVariant, before);
    QFETCH(QVariant, stored);

    const auto root = RegistryRoot::CurrentUser;
    // Builds the expected registry value from a variant: a text becomes REG_SZ, anything else a
    // DWORD.
    const auto valueOf = [](const QVariant& v) {
        return v.typeId() == QMetaType::QString ? RegistryValue::string(v.toString())
                                                : RegistryValue::dword(v.toUInt());
    };
    RegistryAccessor reg(*m_store);
    QVERIFY(reg.openKey(vantorKey, true));
    // Planted through the store behind the accessor's back, after the key was opened.
    if (before.isValid())
        m_store->setValue(root, vantorKey, QStringLiteral("v"), valueOf(before));
    if (write == QLatin1String("bool"))
        reg.writeBool(QStringLiteral("v"), argument.toBool());
    else if (write == QLatin1String("integer"))
        reg.writeInteger(QStringLiteral("v"), argument.toInt());
    else
        reg.writeString(QStringLiteral("v"), argument.toString());

    // Written through: a store that has not seen the file before reads it from disk.
    const FileRegistry fresh(m_dir->path());
    // Comparing whole registry values checks the type as well as the data.
    QCOMPARE(fresh.value(root, vantorKey, QStringLiteral("v")), valueOf(stored));
}

void TestRegistry::openKey_data() {
    QTest::addColumn<bool>("machine");
    QTest::addColumn<QString>("first"); // opened before (with create); null: nothing
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("probe"); // a key tested afterwards from the root
    QTest::addColumn<bool>("probeExists");

    // A null text. In the columns first and probe it skips that step, while in current it equals
    // the empty path that is reported when no key is open.
    const QString none;
    QTest::newRow("leading backslash: from the root")
        << false << none << "\\Software\\vantorpub" << true << true << vantorKey << "\\Software"
        << true;
    QTest::newRow("no backslash and no key open: from the root")
        << false << none << "Software\\vantorpub" << true << true << vantorKey << none << false;
    // With Software open, "vantorpub" leads to Software\\vantorpub, the same key as the absolute
    // path.
    QTest::newRow("relative to the open key")
        << false << "\\Software"
        << "vantorpub" << true << true << vantorKey << "\\Software\\vantorpub" << true;
    // The path means Software\\a\\Software, which is missing. The probe shows that a Software key
    // does exist at the root, so a lookup from there would have succeeded.
    QTest::newRow("relative path is not looked up from the root")
        << false << "\\Software\\a"
        << "Software" << false << false << none << "\\Software" << true;
    // The probe would find Software\\a\\Software if the path had wrongly been followed from the
    // open key.
    QTest::newRow("absolute while a key is open")
        << false << "\\Software\\a"
        << "\\Software\\b" << true << true << "Software\\b"
        << "\\Software\\a\\Software" << false;
    // Opened without create, so this relies on the key being among those a fresh machine hive
    // starts with.
    QTest::newRow("trailing backslash ignored")
        << true << none << "\\SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters\\" << false
        << true << "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters" << none << false;
    // Splitting at the backslashes leaves empty pieces, and dropping them yields Software and x.
    QTest::newRow("empty components ignored") << false << none << "\\\\Software\\\\\\x\\\\" << true
                                              << true << "Software\\x" << none << false;
    QTest::newRow("create makes the missing parents")
        << false << none << "\\Software\\a\\b\\c" << true << true << "Software\\a\\b\\c"
        << "\\Software\\a\\b" << true;
    QTest::newRow("missing without create") << false << none << "\\Software\\missing" << false
                                            << false << none << "\\Software\\missing" << false;
    // The accessor does not fall back to Software; after a failed open no key is open at all.
    QTest::newRow("failed open closes the key open before")
        << false << "\\Software"
        << "missing" << false << false << none << "\\Software\\missing" << false;
    // A path without components and without a leading backslash adds nothing to the open key, so
    // that key stays current.
    QTest::newRow("empty path reopens the open key")
        << false << "\\Software\\a"
        << "" << false << true << "Software\\a" << none << false;
    // The root's path is empty, just as when nothing is open, so hasOpenKey is what tells the two
    // apart.
    QTest::newRow("backslash alone opens the root") << false << "\\Software"
                                                    << "\\" << false << true << "" << none << false;
    // The current path keeps the caller's spelling and not the one stored in the hive.
    QTest::newRow("path case ignored")
        << true << none << "\\system\\CURRENTCONTROLSET\\services\\rasman\\parameters" << false
        << true << "system\\CURRENTCONTROLSET\\services\\rasman\\parameters" << none << false;
}

void TestRegistry::openKey() {
    QFETCH(bool, machine);
    QFETCH(QString, first);
    QFETCH(QString, path);
    QFETCH(bool, create);
    QFETCH(bool, opened);
    QFETCH(QString, current);
    QFETCH(QString, probe);
    QFETCH(bool, probeExists);

    RegistryAccessor reg(*m_store, rootOf(machine));
    // Tests for null and not for empty, so an empty path could still be given as the first one.
    if (!first.isNull())
        QVERIFY(reg.openKey(first, true));
    QCOMPARE(reg.openKey(path, create), opened);
    // Has to agree with the result both ways: open after a success, and closed after a failure
    // even if a key was open before.
    QCOMPARE(reg.hasOpenKey(), opened);
    QCOMPARE(reg.currentPath(), current);
    if (!probe.isNull()) {
        // Closed first, so that the probe is looked up from the root with no open key involved.
        reg.closeKey();
        QCOMPARE(reg.keyExists(probe), probeExists);
    }
}

void TestRegistry::noOpenKey_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("never opened") << "never";
    QTest::newRow("open of a missing key failed") << "failed";
    QTest::newRow("closed") << "closed";
    // The test sets the same root again, so the key has to close even though the root does not
    // change.
    QTest::newRow("root changed") << "root";
    QTest::newRow("open key deleted") << "deleted";
}

void TestRegistry::noOpenKey() {
    QFETCH(QString, how);

    const auto root = RegistryRoot::CurrentUser;
    QVERIFY(m_store->createKey(root, QStringLiteral("Software\\a")));
    // Both values differ from the defaults, "x" from the empty text and 5 from 0, so a key left
    // open by mistake would show in the reads below.
    m_store->setValue(root, QStringLiteral("Software"), QStringLiteral("s"),
                      RegistryValue::string(QStringLiteral("x")));
    m_store->setValue(root, QStringLiteral("Software"), QStringLiteral("n"),
                      RegistryValue::dword(5));

    RegistryAccessor reg(*m_store);
    // Software is opened in all cases but the first, so the later steps have an open key to lose.
    if (how != QLatin1String("never"))
        QVERIFY(reg.openKey(QStringLiteral("\\Software"), false));
    if (how == QLatin1String("failed"))
        QVERIFY(!reg.openKey(QStringLiteral("missing"), false));
    else if (how == QLatin1String("closed"))
        reg.closeKey();
    else if (how == QLatin1String("root"))
        reg.setRoot(RegistryRoot::CurrentUser);
    else if (how == QLatin1String("deleted"))
        QVERIFY(reg.deleteKey(QStringLiteral("\\Software")));

    QVERIFY(!reg.hasOpenKey());
    QVERIFY(!reg.valueExists(QStringLiteral("s")));
    QVERIFY(!reg.value(QStringLiteral("s")));
    // From here on reads, listings and deletions must stay quiet and report nothing.
    QCOMPARE(reg.readString(QStringLiteral("s")), QString());
    QCOMPARE(reg.readBool(QStringLiteral("n")), false);
    QCOMPARE(reg.readInteger(QStringLiteral("n")), 0);
    QVERIFY(reg.subkeyNames().isEmpty());
    QVERIFY(reg.valueNames().isEmpty());
    QVERIFY(!reg.hasSubkeys());
    QVERIFY(!reg.deleteValue(QStringLiteral("s")));
    // A write has no key to go to and must raise, or the caller would take the value for stored.
    QVERIFY_THROWS_EXCEPTION(RegistryError, reg.writeString(QStringLiteral("w"), "x"));
    QVERIFY_THROWS_EXCEPTION(RegistryError, reg.writeBool(QStringLiteral("w"), true));
    QVERIFY_THROWS_EXCEPTION(RegistryError, reg.writeInteger(QStringLiteral("w"), 1));

    // Nothing was written anywhere, and what was there is untouched.
    const FileRegistry fresh(m_dir->path());
    // An empty path names the root, which is where a write without an open key could have landed
    // by mistake.
    QVERIFY(!fresh.valueNames(root, QString()).contains(QStringLiteral("w")));
    // In the deleted case Software is gone, so there are no values left to compare.
    if (how != QLatin1String("deleted"))
        QCOMPARE(fresh.valueNames(root, QStringLiteral("Software")),
                 QStringList({QStringLiteral("s"), QStringLiteral("n")}));
}

void TestRegistry::openKeyDeletedElsewhere() {
    RegistryAccessor reg(*m_store);
    QVERIFY(reg.openKey(vantorKey, true));
    reg.writeString(QStringLiteral("a"), QStringLiteral("1"));

    FileRegistry other(m_dir->path()); // as another process would
    QVERIFY(other.deleteKey(RegistryRoot::CurrentUser, vantorKey));

    // The accessor's own store has used the hive before, so it must notice the change on disk and
    // not answer from what it knew.
    QCOMPARE(reg.readString(QStringLiteral("a")), QString());
    QVERIFY_THROWS_EXCEPTION(RegistryError, reg.writeString(QStringLiteral("a"), "2"));
    // The failed write must not have brought the deleted key back.
    QVERIFY(!other.keyExists(RegistryRoot::CurrentUser, vantorKey));
}

void TestRegistry::caseInsensitiveNames() {
    RegistryAccessor reg(*m_store, RegistryRoot::LocalMachine);
    QVERIFY(reg.openKey(QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters"),
                        false));
    reg.writeInteger(QStringLiteral("ProhibitIPSec"), 1);
    QCOMPARE(reg.readInteger(QStringLiteral("ProhibitIpSec")), 1);
    // A third spelling still meets the same value: its number changes, while the name keeps the
    // spelling of the first write.
    reg.writeInteger(QStringLiteral("prohibitipsec"), 0);
    QCOMPARE(reg.valueNames(), QStringList{QStringLiteral("ProhibitIPSec")});

    QVERIFY(reg.openKey(QStringLiteral("\\SOFTWARE\\VantorPub"), true));
    // Opening with create under another spelling finds the existing key; a second one would show
    // in the listing below.
    QVERIFY(reg.openKey(QStringLiteral("\\software\\vantorpub"), true));
    QVERIFY(reg.openKey(QStringLiteral("\\Software"), false));
    QCOMPARE(reg.subkeyNames(), QStringList{QStringLiteral("VantorPub")});

    // The case of creation is what the file keeps.
    const FileRegistry other(m_dir->path());
    const auto lm = RegistryRoot::LocalMachine;
    QCOMPARE(
        other.value(lm, "system\\currentcontrolset\\services\\rasman\\parameters", "PROHIBITIPSEC"),
        RegistryValue::dword(0));
    QCOMPARE(other.valueNames(lm, "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters"),
             QStringList{QStringLiteral("ProhibitIPSec")});
    // SOFTWARE and SYSTEM are starting keys, and opening them under other spellings neither
    // renamed nor doubled them.
    QCOMPARE(other.subkeyNames(lm, QString()),
             QStringList({QStringLiteral("SOFTWARE"), QStringLiteral("SYSTEM")}));
    QCOMPARE(other.subkeyNames(lm, "software"), QStringList{QStringLiteral("VantorPub")});
}

void TestRegistry::deleteValueAndKey() {
    RegistryAccessor reg(*m_store);
    QVERIFY(reg.openKey(QStringLiteral("\\Software\\x\\y"), true));
    reg.writeString(QStringLiteral("deep"), QStringLiteral("1"));
    QVERIFY(reg.openKey(QStringLiteral("\\Software"), false));
    reg.writeString(QStringLiteral("v"), QStringLiteral("1"));

    // Deleted in upper case although it was written in lower case.
    QVERIFY(reg.deleteValue(QStringLiteral("V")));
    QVERIFY(!reg.valueExists(QStringLiteral("v")));
    // A second deletion finds nothing and says so by its result, without raising.
    QVERIFY(!reg.deleteValue(QStringLiteral("v")));

    QVERIFY(!reg.deleteKey(QStringLiteral("\\"))); // the root stays
    // The refused deletion leaves the open key as it was.
    QVERIFY(reg.hasOpenKey());
    QVERIFY(reg.deleteKey(QStringLiteral("X"))); // relative, with everything below it
    // Software is still there, and removing a key below it does not close it.
    QVERIFY(reg.hasOpenKey());
    QVERIFY(!reg.keyExists(QStringLiteral("x\\y")));
    QVERIFY(!reg.deleteKey(QStringLiteral("x")));

    // A key made again under the same name starts empty.
    QVERIFY(reg.openKey(QStringLiteral("x\\y"), true));
    // The earlier y held the value "deep", which would turn up here if the deletion had left
    // values of lower keys behind.
    QVERIFY(reg.valueNames().isEmpty());

    // Deleting the key above the open one closes it.
    QVERIFY(reg.deleteKey(QStringLiteral("\\Software\\x")));
    QVERIFY(!reg.hasOpenKey());

    const FileRegistry fresh(m_dir->path());
    const auto cu = RegistryRoot::CurrentUser;
    QVERIFY(fresh.keyExists(cu, QStringLiteral("Software")));
    QVERIFY(!fresh.keyExists(cu, QStringLiteral("Software\\x")));
    // The value was deleted before, and what happened to the keys below has left none on Software
    // itself.
    QVERIFY(fresh.valueNames(cu, QStringLiteral("Software")).isEmpty());
}

void TestRegistry::names() {
    RegistryAccessor reg(*m_store);
    // Names that share a beginning, so that a listing cannot confuse "a" with "a b" or "ab".
    for (const char* key : {"b", "a\\x", "ab", "A B", "c", "a\\x\\deeper"})
        QVERIFY(reg.openKey(QStringLiteral("\\Software\\") + QLatin1String(key), true));
    QVERIFY(reg.openKey(QStringLiteral("\\Software"), false));
    for (const char* value : {"z", "a", "M"})
        reg.writeString(QLatin1String(value), QStringLiteral("1"));

    // Sorted without regard to case: "A B" comes before "ab" because a blank sorts before a
    // letter. "a" appears once although two of the paths lead through it.
    QCOMPARE(reg.subkeyNames(), QStringList({"a", "A B", "ab", "b", "c"}));
    QCOMPARE(reg.valueNames(), QStringList({"z", "a", "M"})); // in order of creation
    QVERIFY(reg.hasSubkeys());
    QVERIFY(reg.openKey(QStringLiteral("a"), false));
    // Just the direct child is listed; "deeper" lies one level further down and stays out.
    QCOMPARE(reg.subkeyNames(), QStringList{"x"});
    QVERIFY(reg.openKey(QStringLiteral("\\Software\\c"), false));
    // Opening "c" leaves Software's values and subkeys behind, so both listings are empty here.
    QVERIFY(!reg.hasSubkeys());
    QVERIFY(reg.valueNames().isEmpty());
}

void TestRegistry::startingKeys_data() {
    QTest::addColumn<bool>("machine");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("start"); // the "Start" DWORD; -1: the key holds no values

    const QString services = QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\");
    QTest::newRow("user Software") << false << "Software" << -1;
    QTest::newRow("SOFTWARE") << true << "SOFTWARE" << -1;
    QTest::newRow("RasMan Parameters") << true << services + "RasMan\\Parameters" << -1;
    QTest::newRow("Tcpip interfaces") << true << services + "Tcpip\\Parameters\\Interfaces" << -1;
    QTest::newRow("AudioSrv") << true << services + "AudioSrv" << 2;
    QTest::newRow("CryptSvc") << true << services + "CryptSvc" << 2;
    QTest::newRow("RasMan") << true << services + "RasMan" << 3;
    QTest::newRow("Dhcp") << true << services + "Dhcp" << 2;
    QTest::newRow("lanmanworkstation") << true << services + "lanmanworkstation" << 2;
    QTest::newRow("netman") << true << services + "netman" << 3;
}

void TestRegistry::startingKeys() {
    QFETCH(bool, machine);
    QFETCH(QString, path);
    QFETCH(int, start);

    // Before any hive file exists, and after the first write has made one.
    for (const bool written : {false, true}) {
        if (written) {
            // This write creates the hive file, and the starting keys must still be found
            // afterwards. In the machine hive the new key goes below SOFTWARE, since case is
            // ignored.
            QVERIFY(m_store->createKey(rootOf(machine), QStringLiteral("Software\\vantorpub")));
            QVERIFY(QFile::exists(m_store->hivePath(rootOf(machine))));
        }
        // A new store in each round has to work from the state of the directory, not from what
        // m_store already holds.
        FileRegistry store(m_dir->path());
        RegistryAccessor reg(store, rootOf(machine));
        // Opened without create, so a missing starting key fails here and is not made on the way.
        QVERIFY2(reg.openKey(path, false), qPrintable(path));
        if (start < 0) {
            QVERIFY(reg.valueNames().isEmpty());
        } else {
            // Comparing the whole list also shows that Start is the key's one value.
            QCOMPARE(reg.valueNames(), QStringList{QStringLiteral("Start")});
            QCOMPARE(reg.readInteger(QStringLiteral("Start")), start);
        }
        // Shows that not just any path opens: SOFTWARE is there in both hives, by case-blind match
        // for the user, but "other" is not.
        QVERIFY(!reg.openKey(QStringLiteral("\\SOFTWARE\\other"), false));
    }
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
