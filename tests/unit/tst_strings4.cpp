// The registry helper on real file-backed hives.
#include "platform/linux/registry/file_registry.h"
#include "support/strings4.h"

#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

using namespace vantor;

namespace {

// The first root is the one a new strings4 starts on, as roots() checks. The second holds separate
// keys, so a call that mixes up the two roots shows.
const RegistryRoot hkcu = RegistryRoot::CurrentUser;
const RegistryRoot hklm = RegistryRoot::LocalMachine;

} // namespace

// QtTest calls init() before and cleanup() after each test function, and again for each data row,
// so a test may write or delete freely without affecting the next one. Each strings4 is a local
// built on *m_store, so it is gone before cleanup() drops the store.
class Strings4Test : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after m_dir, so that destruction, which runs in reverse order, also drops the store
    // before its folder.
    std::unique_ptr<FileRegistry> m_store;

    // "Software\vantorpub" with a string, a flag, an integer and a default value.
    void seed() {
        // A failing QVERIFY returns from seed() alone, not from its caller. That does no harm
        // while seed() stays the last call in init(), because QtTest skips a test function whose
        // init() failed.
        const QString key = QStringLiteral("Software\\vantorpub");
        QVERIFY(m_store->createKey(hkcu, key));
        m_store->setValue(hkcu, key, QStringLiteral("user"), RegistryValue::string("alice"));
        m_store->setValue(hkcu, key, QStringLiteral("savepass"), RegistryValue::dword(1));
        m_store->setValue(hkcu, key, QStringLiteral("off"), RegistryValue::dword(0));
        // A number other than 0 and 1, so that reads() can check that readFlag() takes 30 as true
        // while readInteger() still gives 30.
        m_store->setValue(hkcu, key, QStringLiteral("redialtime"), RegistryValue::dword(30));
        // A null name addresses the default value of the key; the empty name in reads_data() finds
        // it again.
        m_store->setValue(hkcu, key, QString(), RegistryValue::string("default text"));
    }

private Q_SLOTS:
    void init() {
        // The folder has to exist before the store is given its path.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_store = std::make_unique<FileRegistry>(m_dir->path());
        seed();
    }

    void cleanup() {
        // The store goes first, while its folder is still there; destroying the QTemporaryDir
        // removes the folder and the hives in it.
        m_store.reset();
        m_dir.reset();
    }

    // Each row gives the expected result of all three readers for one value name. A value of the
    // wrong type raises: a string refuses readFlag() and readInteger(), a number refuses
    // readString(). A missing value is no error and gives an empty string, false and 0.
    void reads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text"); // "raises" when readString raises
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("integer");
        QTest::addColumn<bool>("exists");

        QTest::newRow("string") << "user"
                                << "alice"
                                << "raises"
                                << "raises" << true;
        QTest::newRow("flag on") << "savepass"
                                 << "raises"
                                 << "true"
                                 << "1" << true;
        QTest::newRow("flag off") << "off"
                                  << "raises"
                                  << "false"
                                  << "0" << true;
        QTest::newRow("integer") << "redialtime"
                                 << "raises"
                                 << "true"
                                 << "30" << true;
        QTest::newRow("missing: defaults") << "nosuch"
                                           << ""
                                           << "false"
                                           << "0" << false;
        QTest::newRow("names ignore case") << "USER"
                                           << "alice"
                                           << "raises"
                                           << "raises" << true;
        QTest::newRow("empty name: default value") << ""
                                                   << "default text"
                                                   << "raises"
                                                   << "raises" << true;
    }

    void reads() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, flag);
        QFETCH(QString, integer);
        QFETCH(bool, exists);

        // Turns a result or a RegistryError into text, so that one string column can expect
        // either. Other exceptions pass through and fail the test. No seeded string may be
        // "raises", or the two outcomes would look alike.
        auto outcome = [](const std::function<QString()>& read) {
            try {
                return read();
            } catch (const RegistryError&) {
                return QStringLiteral("raises");
            }
        };
        strings4 reg(*m_store);
        reg.openKey(QStringLiteral("Software\\vantorpub"), false);
        reg.setValueName(name);
        // valueExists() takes the name as an argument, while the readers below use the one set by
        // setValueName().
        QCOMPARE(reg.valueExists(name), exists);
        // In the missing row a null QString passes against "", since QString compares the two as
        // equal.
        QCOMPARE(outcome([&] { return reg.readString(false); }), text);
        QCOMPARE(outcome([&] {
                     return reg.readFlag() ? QStringLiteral("true") : QStringLiteral("false");
                 }),
                 flag);
        QCOMPARE(outcome([&] { return QString::number(reg.readInteger()); }), integer);
        QCOMPARE(reg.value(), QString()); // nothing stored
    }

    void readStringStoresWhenAsked() {
        strings4 reg(*m_store);
        // A known old value shows that both reads below replace it: first with "alice", then with
        // an empty string, because a missing value clears value() instead of leaving the last
        // result there.
        reg.setValue(QStringLiteral("old"));
        reg.openKey(QStringLiteral("Software\\vantorpub"), false);
        reg.setValueName(QStringLiteral("user"));
        QCOMPARE(reg.readString(true), QStringLiteral("alice"));
        QCOMPARE(reg.value(), QStringLiteral("alice"));
        reg.setValueName(QStringLiteral("nosuch"));
        QCOMPARE(reg.readString(true), QString());
        QCOMPARE(reg.value(), QString());
    }

    // A key just created has no default value, and reading it gives an empty string, not an error.
    // The seeded key covers the case where one is set.
    void defaultValueOfAKeyWithoutOne() {
        strings4 reg(*m_store);
        reg.openKey(QStringLiteral("Software\\fresh"), true);
        reg.setValueName(QString());
        QCOMPARE(reg.readString(false), QString());
    }

    // key() gives the path as it was passed, less a leading backslash. Case and a trailing
    // backslash stay in the text, though the lookup ignores them and reaches the same key.
    void openKey_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");

        QTest::newRow("plain") << "Software\\vantorpub"
                               << "Software\\vantorpub";
        QTest::newRow("leading backslash dropped") << "\\Software\\vantorpub"
                                                   << "Software\\vantorpub";
        QTest::newRow("case of the path ignored") << "SOFTWARE\\VANTORPUB"
                                                  << "SOFTWARE\\VANTORPUB";
        QTest::newRow("trailing backslash") << "Software\\vantorpub\\"
                                            << "Software\\vantorpub\\";
    }

    void openKey() {
        QFETCH(QString, path);
        QFETCH(QString, key);
        strings4 reg(*m_store);
        // A key open before must not make the path relative to it.
        reg.openKey(QStringLiteral("Software"), false);
        reg.openKey(path, false);
        QCOMPARE(reg.key(), key);
        // key() alone only proves the text. Reading "alice" proves that the seeded key is open:
        // taken relative to the key opened before, the path would be Software\Software\vantorpub,
        // which has no such value.
        reg.setValueName(QStringLiteral("user"));
        QCOMPARE(reg.readString(false), QStringLiteral("alice"));
    }

    void openKeyWithCreateCreates() {
        strings4 reg(*m_store);
        // Checked first, so that the key found below can only come from openKey() with create set.
        QVERIFY(!m_store->keyExists(hkcu, QStringLiteral("Software\\vpnclient")));
        reg.openKey(QStringLiteral("\\Software\\vpnclient"), true);
        QVERIFY(m_store->keyExists(hkcu, QStringLiteral("Software\\vpnclient")));
        reg.setValueName(QStringLiteral("redialcheck"));
        reg.writeFlag(true);
        QCOMPARE(m_store->value(hkcu, QStringLiteral("Software\\vpnclient"),
                                QStringLiteral("redialcheck")),
                 RegistryValue::dword(1));

        // Durable: another store on the same folder sees it.
        FileRegistry again(m_dir->path());
        // The first store is still alive here, so the write must reach the folder at once and not
        // wait for a destructor.
        QCOMPARE(
            again.value(hkcu, QStringLiteral("Software\\vpnclient"), QStringLiteral("redialcheck")),
            RegistryValue::dword(1));
    }

    // The number picks the writer in the switch of the test; 3 lands in its default branch. With
    // one row for each writer, each starts from a fresh store.
    void missingKeyWithoutCreate_data() {
        QTest::addColumn<int>("write");
        QTest::newRow("write string") << 0;
        QTest::newRow("write flag") << 1;
        QTest::newRow("write integer") << 2;
        QTest::newRow("write date-time") << 3;
    }

    void missingKeyWithoutCreate() {
        QFETCH(int, write);
        strings4 reg(*m_store);
        reg.openKey(QStringLiteral("Software\\vantorpub"), false);
        // The failed open closes the key open before: reads give defaults, writes raise.
        reg.openKey(QStringLiteral("Software\\nosuch"), false);
        QVERIFY(!m_store->keyExists(hkcu, QStringLiteral("Software\\nosuch")));
        // The seeded key does have "user", so a default here proves that the readers no longer
        // look at the key opened first.
        reg.setValueName(QStringLiteral("user"));
        QVERIFY(!reg.valueExists(QStringLiteral("user")));
        QCOMPARE(reg.readString(false), QString());
        QCOMPARE(reg.readFlag(), false);
        QCOMPARE(reg.readInteger(), 0);
        QVERIFY(!reg.readDateTime().isValid());
        // The macro needs an expression and a switch is a statement, hence the lambda that is
        // called on the spot.
        QVERIFY_THROWS_EXCEPTION(RegistryError, [&] {
            switch (write) {
            case 0:
                reg.writeString(QStringLiteral("x"));
                break;
            case 1:
                reg.writeFlag(true);
                break;
            case 2:
                reg.writeInteger(5);
                break;
            default:
                reg.writeDateTime(QDateTime::currentDateTime());
            }
        }());
        // The refused write must not have landed in the key that was open before.
        QCOMPARE(
            m_store->value(hkcu, QStringLiteral("Software\\vantorpub"), QStringLiteral("user")),
            RegistryValue::string("alice"));
    }

    // An object that never opened a key refuses writes just as one whose last open failed.
    void writesWithNoKeyEverOpened() {
        strings4 reg(*m_store);
        reg.setValueName(QStringLiteral("x"));
        QVERIFY_THROWS_EXCEPTION(RegistryError, reg.writeString(QStringLiteral("y")));
    }

    void writesAndTypes() {
        strings4 reg(*m_store);
        const QString key = QStringLiteral("Software\\vpnclient");
        reg.openKey(key, true);
        reg.setValueName(QStringLiteral("shortcutname"));
        reg.writeString(QStringLiteral("Ctrl+Alt+Z"));
        reg.setValueName(QStringLiteral("taskmincheck"));
        reg.writeFlag(false);
        reg.setValueName(QStringLiteral("acltime"));
        // The sign has to survive the round trip through the store; the current name is still
        // "acltime" when readInteger() checks it below.
        reg.writeInteger(-3);

        QCOMPARE(m_store->value(hkcu, key, QStringLiteral("shortcutname")),
                 RegistryValue::string("Ctrl+Alt+Z"));
        QCOMPARE(m_store->value(hkcu, key, QStringLiteral("taskmincheck")),
                 RegistryValue::dword(0));
        QCOMPARE(reg.readInteger(), -3);
        reg.setValueName(QStringLiteral("taskmincheck"));
        QCOMPARE(reg.readFlag(), false);
        reg.setValueName(QStringLiteral("shortcutname"));
        QVERIFY_THROWS_EXCEPTION(RegistryError, reg.readFlag());
        // On a string value readBinaryAsText() gives an empty string, where readFlag() just
        // raised.
        QCOMPARE(reg.readBinaryAsText(), QString());
    }

    // The rows differ in how the time is anchored: local time with 250 milliseconds, UTC, and an
    // offset of 8 * 3600 = 28800 seconds east of UTC.
    void dateTimes_data() {
        QTest::addColumn<QDateTime>("when");
        QTest::newRow("local") << QDateTime(QDate(2024, 3, 9), QTime(13, 45, 10, 250));
        QTest::newRow("UTC") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC);
        QTest::newRow("offset") << QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC,
                                             8 * 3600);
    }

    void dateTimes() {
        QFETCH(QDateTime, when);
        strings4 reg(*m_store);
        reg.openKey(QStringLiteral("Software\\vantorpub"), false);
        reg.setValueName(QStringLiteral("lastseen"));
        // Nothing has written "lastseen" yet, and a missing date reads as an invalid QDateTime.
        QVERIFY(!reg.readDateTime().isValid());
        reg.writeDateTime(when);
        const auto stored =
            m_store->value(hkcu, QStringLiteral("Software\\vantorpub"), QStringLiteral("lastseen"));
        // The date is kept as a string value. The first operand guards the access to the type when
        // the value is missing.
        QVERIFY(stored && stored->type == RegistryType::String);
        // QDateTime compares moments, not their notation: 03:04:05 on 2 January at +8 hours equals
        // 19:04:05 UTC on 1 January. The milliseconds must survive, the kind of zone need not.
        QCOMPARE(reg.readDateTime(), when);

        reg.setValueName(QStringLiteral("user")); // a string that is not a date
        QVERIFY(!reg.readDateTime().isValid());
        // Text that is no date gives an invalid result, but a number is the wrong type and raises.
        reg.setValueName(QStringLiteral("savepass"));
        QVERIFY_THROWS_EXCEPTION(RegistryError, reg.readDateTime());
    }

    // With a prefix set, paths are taken below it: key() gives the part after the prefix and
    // fullKey() the whole path.
    void prefix() {
        strings4 reg(*m_store);
        reg.setPrefix(QStringLiteral("Software\\vantorpub"));
        reg.openKey(QStringLiteral("\\lines"), true);
        QCOMPARE(reg.key(), QStringLiteral("lines"));
        QCOMPARE(reg.fullKey(), QStringLiteral("Software\\vantorpub\\lines"));
        QVERIFY(m_store->keyExists(hkcu, QStringLiteral("Software\\vantorpub\\lines")));
        QVERIFY(reg.keyExists(QStringLiteral("lines")));
        // This looks for Software\vantorpub\Software. The key Software exists at the root, so a
        // lookup that skipped the prefix would find it.
        QVERIFY(!reg.keyExists(QStringLiteral("Software")));

        reg.openKey(QString(), false); // the prefix itself
        QCOMPARE(reg.fullKey(), QStringLiteral("Software\\vantorpub"));
        reg.setValueName(QStringLiteral("user"));
        QCOMPARE(reg.readString(false), QStringLiteral("alice"));
        QVERIFY(reg.hasSubkeys());
        // Subkeys come back as bare names, without the path of their parent.
        QCOMPARE(reg.subkeyNames(), QStringList{QStringLiteral("lines")});
        QVERIFY(reg.valueNames().contains(QStringLiteral("redialtime")));

        strings4 plain(*m_store);
        plain.openKey(QStringLiteral("Software\\vantorpub"), false);
        // Without a prefix fullKey() starts with a backslash, which key() does not have.
        QCOMPARE(plain.fullKey(), QStringLiteral("\\Software\\vantorpub"));
    }

    void deleting() {
        strings4 reg(*m_store);
        // Gives "a" a subkey, so that deleteKey() below has to remove a key that is not empty.
        reg.openKey(QStringLiteral("Software\\vantorpub\\a\\b"), true);
        reg.openKey(QStringLiteral("Software\\vantorpub"), false);
        QVERIFY(reg.deleteValue(QStringLiteral("user")));
        // Deleting what is already gone returns false and does not raise; deleteKey() does the
        // same further down.
        QVERIFY(!reg.deleteValue(QStringLiteral("user")));
        QVERIFY(!reg.valueExists(QStringLiteral("user")));

        QVERIFY(reg.deleteKey(QStringLiteral("\\Software\\vantorpub\\a")));
        QVERIFY(!m_store->keyExists(hkcu, QStringLiteral("Software\\vantorpub\\a")));
        QVERIFY(!reg.deleteKey(QStringLiteral("Software\\vantorpub\\a")));

        // The prefix or the whole root never goes by an empty path.
        reg.setPrefix(QStringLiteral("Software\\vantorpub"));
        QVERIFY(!reg.deleteKey(QString()));
        // A lone backslash is empty once the leading one is dropped, so it needs the same refusal
        // as the empty path.
        QVERIFY(!reg.deleteKey(QStringLiteral("\\")));
        QVERIFY(m_store->keyExists(hkcu, QStringLiteral("Software\\vantorpub")));
    }

    void walkSubkeys() {
        // Only the deepest paths are named; createKey() makes the parents T, T\a and T\a\x on the
        // way.
        for (const char* path : {"T\\a\\x\\deep", "T\\a\\y", "T\\b"})
            QVERIFY(m_store->createKey(hkcu, QString::fromLatin1(path)));
        QVERIFY(m_store->createKey(hklm, QStringLiteral("T\\m")));

        strings4 reg(*m_store);
        reg.openKey(QStringLiteral("Software\\vantorpub"), false);
        QStringList paths{QStringLiteral("kept")};
        reg.walkSubkeys(hkcu, QStringLiteral("\\T"), paths);
        // The walk appends to the list, so "kept" stays in front. It puts each key before its own
        // subkeys, gives paths from the root without the leading backslash, and leaves out the
        // starting key T. The extra parentheses keep the commas of the list from splitting the
        // macro arguments.
        QCOMPARE(paths,
                 (QStringList{"kept", "T\\a", "T\\a\\x", "T\\a\\x\\deep", "T\\a\\y", "T\\b"}));

        QStringList machine;
        reg.walkSubkeys(hklm, QStringLiteral("T"), machine);
        // The root comes from the argument; the object itself is still on the current user's root.
        QCOMPARE(machine, QStringList{QStringLiteral("T\\m")});

        QStringList none;
        // A key without subkeys and a key that does not exist both add nothing, and neither
        // raises.
        reg.walkSubkeys(hkcu, QStringLiteral("T\\b"), none);
        reg.walkSubkeys(hkcu, QStringLiteral("nosuch"), none);
        QVERIFY(none.isEmpty());

        // The walk leaves the open key alone.
        reg.setValueName(QStringLiteral("user"));
        QCOMPARE(reg.readString(false), QStringLiteral("alice"));
    }

    void roots() {
        strings4 reg(*m_store);
        QCOMPARE(reg.root(), hkcu);
        reg.openKey(QStringLiteral("Software\\vantorpub"), false);
        // Changing the root closes the open key, so a write must fail until openKey() is called
        // again.
        reg.setRoot(hklm);
        QCOMPARE(reg.root(), hklm);
        reg.setValueName(QStringLiteral("lastarea"));
        QVERIFY_THROWS_EXCEPTION(RegistryError, reg.writeString(QStringLiteral("x"))); // closed
        reg.openKey(QStringLiteral("\\SOFTWARE\\vantorpub"), true);
        reg.writeString(QStringLiteral("Asia"));
        QCOMPARE(
            m_store->value(hklm, QStringLiteral("SOFTWARE\\vantorpub"), QStringLiteral("lastarea")),
            RegistryValue::string("Asia"));
        // The seeded key exists under the other root and matches this path when case is ignored,
        // so a write to the wrong root would be found here.
        QVERIFY(!m_store->value(hkcu, QStringLiteral("SOFTWARE\\vantorpub"),
                                QStringLiteral("lastarea")));
    }

    void keyBackupAndLazyWrite() {
        strings4 reg(*m_store);
        reg.openKey(QStringLiteral("Software\\vantorpub"), false);
        // backupKey() remembers the open key, and restoreKey() brings it back after another one
        // was opened.
        reg.backupKey();
        reg.openKey(QStringLiteral("Software"), false);
        reg.restoreKey();
        QCOMPARE(reg.key(), QStringLiteral("Software\\vantorpub"));
        reg.closeKey();
        reg.setValueName(QStringLiteral("user"));
        // The value still exists in the store; the empty result comes from the closed key.
        QCOMPARE(reg.readString(false), QString());

        reg.setLazyWrite(true);
        QVERIFY(reg.lazyWrite());
        reg.openKey(QStringLiteral("Software\\vantorpub"), false);
        // The value name set before is still "user", since opening a key does not reset it.
        reg.writeString(QStringLiteral("bob"));
        // The flag reads back as set but does not delay the write: a new store on the folder sees
        // "bob" while the first is still alive.
        QCOMPARE(FileRegistry(m_dir->path())
                     .value(hkcu, QStringLiteral("Software\\vantorpub"), QStringLiteral("user")),
                 RegistryValue::string("bob")); // still written through
    }
};

// The guiless main sets up a QCoreApplication, so the tests run without a display. The moc output
// is included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(Strings4Test)
#include "tst_strings4.moc"
