// The credentials of phonebook entries: what is set comes back, they live apart from the
// phonebook, protected, and never reach a log.
#include "platform/linux/dialup/linux_dialup.h"
#include "platform/linux/dialup/phonebook_file.h"
#include "platform/linux/secrets/key_file_protector.h"
#include "support/dialup_errors.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>

using namespace vantor;

namespace {

// A file that cannot be opened reads as empty, so a check that some text is absent also holds for
// a missing file.
QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// lstat looks at the path itself and does not follow a symbolic link. The mask drops the file type
// and keeps the permission bits: 0100600 becomes 0600. A missing file gives 0, which no expected
// mode equals.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every message logged while a test runs, whatever its category or level.
QMutex logMutex;
// Guarded by logMutex, since Qt calls a message handler on whichever thread logs.
QStringList logged;
QtMessageHandler previousHandler = nullptr;
// Debug and info messages are recorded but not passed on, which keeps the test output short;
// warnings and worse still reach the previous handler. The inner block releases the lock before
// that call, so the other handler never runs under logMutex.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    {
        QMutexLocker locker(&logMutex);
        logged << QString::fromUtf8(context.category ? context.category : "") + QLatin1Char(' ') +
                      text;
    }
    if (type != QtDebugMsg && type != QtInfoMsg && previousHandler)
        previousHandler(type, context, text);
}

// Credentials can only be set for an entry that exists, so the tests write this small one first.
DialEntry vpnEntry() {
    DialEntry e;
    e.localPhoneNumber = QStringLiteral("203.0.113.7");
    e.deviceType = QStringLiteral("vpn");
    e.options = ras::RASEO_RequireMsCHAP2;
    return e;
}

constexpr std::uint32_t All = ras::RASCM_UserName | ras::RASCM_Password | ras::RASCM_Domain;

} // namespace

// Each test works on its own folder and talks to LinuxDialup through its public calls: write an
// entry, set credentials for it, then read them back or look at the files. A second instance on
// the same folder stands for another program run, which shows that the values come from disk and
// not from memory.
class TestDialupCredentials : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void fieldsOutsideTheMaskStay();
    void clearPasswordForgetsIt();
    void entryMustExist();
    void deletingTheEntryForgetsItsCredentials();
    void keptApartProtectedAndNeverLogged();
    void defaultLayerKeepsEverythingInTheDataFolder();

private:
    // Each call gives a new instance on the same phonebook path and the same key path, so a later
    // instance can read what an earlier one protected.
    std::unique_ptr<LinuxDialup> makeDialup() {
        return std::make_unique<LinuxDialup>(
            pbk(), std::make_unique<KeyFileProtector>(m_dir->filePath(QStringLiteral("keys"))));
    }
    QString pbk() const { return PhonebookFile::pathFor(m_dir->path()); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and each data row. Assigning the new folder
// destroys the old one with its phonebook, credentials and keys, so nothing carries over.
void TestDialupCredentials::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Runs after a failed test as well, so the logging rules one test switches on do not leak into the
// next.
void TestDialupCredentials::cleanup() {
    QLoggingCategory::setFilterRules(QString());
}

void TestDialupCredentials::roundTrip_data() {
    QTest::addColumn<uint>("mask");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("domain");
    QTest::newRow("user and password") << uint(ras::RASCM_UserName | ras::RASCM_Password) << "alice"
                                       << "s3cret!"
                                       << "";
    QTest::newRow("prefixed user")
        << uint(ras::RASCM_UserName | ras::RASCM_Password) << "ravelmesh05\\alice"
        << "pw"
        << "";
    QTest::newRow("all three, Chinese") << uint(All) << "用户"
                                        << "密码 with = and ;"
                                        << "域";
    // Without the password bit nothing is stored for the password, and the mask read back lacks
    // that bit. The next row sets the bit with an empty password, and there the bit has to come
    // back: an empty stored password differs from none.
    QTest::newRow("user only (empty password not stored)") << uint(ras::RASCM_UserName) << "bob"
                                                           << ""
                                                           << "";
    QTest::newRow("empty password stored") << uint(All) << "carol"
                                           << ""
                                           << "";
    // Written raw into a file of lines and [sections], this password would break its line and open
    // a section "c".
    QTest::newRow("line breaks in password") << uint(All) << "dave"
                                             << "a\nb\r\n[c]"
                                             << "d";
}

void TestDialupCredentials::roundTrip() {
    QFETCH(uint, mask);
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(QString, domain);
    auto dialup = makeDialup();
    QCOMPARE(dialup->setEntryProperties(QStringLiteral("e"), vpnEntry()), 0);
    QCOMPARE(dialup->setCredentials(QStringLiteral("e"), {mask, userName, password, domain}, false),
             0);
    // A fresh instance reads them from the files.
    auto again = makeDialup();
    DialCredentials read;
    // Set under "e" and read under "E": entry names ignore case here too.
    QCOMPARE(again->getCredentials(QStringLiteral("E"), read), 0);
    QCOMPARE(uint(read.mask), mask);
    QCOMPARE(read.userName, (mask & ras::RASCM_UserName) ? userName : QString());
    QCOMPARE(read.password, (mask & ras::RASCM_Password) ? password : QString());
    QCOMPARE(read.domain, (mask & ras::RASCM_Domain) ? domain : QString());
}

void TestDialupCredentials::fieldsOutsideTheMaskStay() {
    auto dialup = makeDialup();
    QCOMPARE(dialup->setEntryProperties(QStringLiteral("e"), vpnEntry()), 0);
    QCOMPARE(dialup->setEntryProperties(QStringLiteral("f"), vpnEntry()), 0);
    QCOMPARE(dialup->setCredentials("e", {All, "u1", "p1", "d1"}, false), 0);
    QCOMPARE(dialup->setCredentials("f", {All, "u2", "p2", "d2"}, false), 0);
    // Only the password bit is set, so the two "ignored" texts must not replace "u1" and "d1".
    QCOMPARE(dialup->setCredentials("e", {ras::RASCM_Password, "ignored", "p1b", "ignored"}, false),
             0);
    DialCredentials e, f;
    QCOMPARE(dialup->getCredentials("e", e), 0);
    QCOMPARE(dialup->getCredentials("f", f), 0);
    QCOMPARE(e.userName, QStringLiteral("u1"));
    QCOMPARE(e.password, QStringLiteral("p1b"));
    QCOMPARE(e.domain, QStringLiteral("d1"));
    QCOMPARE(f.password, QStringLiteral("p2"));
}

void TestDialupCredentials::clearPasswordForgetsIt() {
    auto dialup = makeDialup();
    QCOMPARE(dialup->setEntryProperties("e", vpnEntry()), 0);
    QCOMPARE(dialup->setCredentials("e", {All, "u", "p", "d"}, false), 0);
    // The last argument drops the stored password while the mask updates the user name. The domain
    // is in neither, so it stays: the mask goes from all three bits to user name and domain.
    QCOMPARE(dialup->setCredentials("e", {ras::RASCM_UserName, "u2", "", ""}, true), 0);
    DialCredentials read;
    QCOMPARE(dialup->getCredentials("e", read), 0);
    QCOMPARE(read.mask, ras::RASCM_UserName | ras::RASCM_Domain);
    QCOMPARE(read.userName, QStringLiteral("u2"));
    QVERIFY(read.password.isEmpty());
}

void TestDialupCredentials::entryMustExist() {
    auto dialup = makeDialup();
    QCOMPARE(dialup->setCredentials("missing", {All, "u", "p", "d"}, false),
             dialup_error::EntryNotFound);
    // Filled beforehand to show that a failed read empties the result and leaves no old values for
    // the caller.
    DialCredentials read{All, "x", "y", "z"};
    QCOMPARE(dialup->getCredentials("missing", read), dialup_error::EntryNotFound);
    QCOMPARE(read.mask, 0u);
    QVERIFY(read.password.isEmpty());
    // The refused call must not even create the credential file.
    QVERIFY(!QFile::exists(dialup->credentialsPath()));
}

void TestDialupCredentials::deletingTheEntryForgetsItsCredentials() {
    auto dialup = makeDialup();
    QCOMPARE(dialup->setEntryProperties("e", vpnEntry()), 0);
    QCOMPARE(dialup->setEntryProperties("other", vpnEntry()), 0);
    QCOMPARE(dialup->setCredentials("e", {All, "u", "p", "d"}, false), 0);
    QCOMPARE(dialup->setCredentials("other", {All, "u2", "p2", "d2"}, false), 0);
    QCOMPARE(dialup->deleteEntry("e"), 0);
    // An entry made again under the old name starts without credentials.
    QCOMPARE(dialup->setEntryProperties("e", vpnEntry()), 0);
    DialCredentials read;
    QCOMPARE(dialup->getCredentials("e", read), 0);
    QCOMPARE(read.mask, 0u);
    QCOMPARE(dialup->getCredentials("other", read), 0);
    QCOMPARE(read.password, QStringLiteral("p2"));
}

void TestDialupCredentials::keptApartProtectedAndNeverLogged() {
    const QString user = QStringLiteral("ravelmesh03\\user-name-4711");
    const QString password = QStringLiteral("Pass-word-0815");
    // Turns on every level of the vantor categories, so the check covers debug messages too.
    QLoggingCategory::setFilterRules(QStringLiteral("vantor.*=true"));
    {
        QMutexLocker locker(&logMutex);
        logged.clear();
    }
    previousHandler = qInstallMessageHandler(recordMessage);

    auto dialup = makeDialup();
    QCOMPARE(dialup->setEntryProperties("e", vpnEntry()), 0);
    QCOMPARE(dialup->setCredentials("e", {All, user, password, "dom"}, false), 0);
    DialCredentials read;
    QCOMPARE(dialup->getCredentials("e", read), 0);
    QCOMPARE(read.password, password);
    DialHandle handle = 0;
    // Sends the credentials through a dial that ends in an error, as error reports are a likely
    // place for them to appear.
    QCOMPARE(dialup->dial({"e", "", read.userName, read.password, read.domain}, {}, handle),
             dialup_error::NoTunDevice);
    QCOMPARE(dialup->deleteEntry("e"), 0);
    // Has to come before the lock below, which is held to the end of the function: recordMessage
    // takes the same non-recursive mutex, so a message logged then would hang the test.
    qInstallMessageHandler(previousHandler);

    QMutexLocker locker(&logMutex);
    QVERIFY(!logged.isEmpty()); // the log did run (the failed dial is reported)
    for (const QString& line : std::as_const(logged)) {
        QVERIFY2(!line.contains(password), qPrintable(line));
        // Leaves out the prefix before the backslash, so the name is found whether it was logged
        // with or without it.
        QVERIFY2(!line.contains(QStringLiteral("user-name-4711")), qPrintable(line));
    }
    QVERIFY(dialup->credentialsPath() != pbk());
    QVERIFY(!contentOf(pbk()).contains("Pass-word"));
    // modeOf gives 0 for a missing file, so this also shows that the credential file outlives the
    // deletion of its entry.
    QCOMPARE(modeOf(dialup->credentialsPath()), mode_t(0600));

    // Written again, the credential file holds only protected values.
    QCOMPARE(dialup->setEntryProperties("e", vpnEntry()), 0);
    // The deletion above removed the credentials, so they are stored again before the content is
    // examined.
    QCOMPARE(dialup->setCredentials("e", {All, user, password, "dom"}, false), 0);
    const QByteArray stored = contentOf(dialup->credentialsPath());
    // Shows that the file was read and has the entry's section; on an empty read the absence
    // checks below would prove nothing.
    QVERIFY(stored.contains("[e]"));
    QVERIFY(!stored.contains("Pass-word"));
    QVERIFY(!stored.contains("user-name"));
    QVERIFY(!contentOf(pbk()).contains("Pass-word"));
    QVERIFY(!contentOf(pbk()).contains("user-name"));
}

void TestDialupCredentials::defaultLayerKeepsEverythingInTheDataFolder() {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Set before the first instance is made and kept until the second has read, because the
    // default phonebook and key paths both follow from it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->path()));
    auto dialup = makeLinuxDialup(QString());
    QCOMPARE(dialup->setEntryProperties("e", vpnEntry()), 0);
    QCOMPARE(dialup->setCredentials("e", {All, "u", "p", "d"}, false), 0);
    auto again = makeLinuxDialup(QString());
    DialCredentials read;
    QCOMPARE(again->getCredentials("e", read), 0);
    qputenv("XDG_DATA_HOME", saved);
    QCOMPARE(read.password, QStringLiteral("p"));
    const QString folder = m_dir->filePath("vantor/Microsoft/Network/Connections/Pbk/");
    QCOMPARE(dialup->phonebook().path(), folder + "rasphone.pbk");
    QCOMPARE(dialup->credentialsPath(), folder + "credentials");
    // The key lies directly in the vantor folder, not beside the phonebook and the credentials.
    QVERIFY(QFile::exists(m_dir->filePath("vantor/password.key")));
}

QTEST_GUILESS_MAIN(TestDialupCredentials)
#include "tst_dialup_credentials.moc"
