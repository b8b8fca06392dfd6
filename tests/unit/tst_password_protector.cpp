// The key-file protection of the remembered password, the chain that reads every stored form, and
// the factory's fallback when no secret service runs.
#include "platform/linux/secrets/key_file_protector.h"
#include "platform/linux/secrets/password_protector_factory.h"
#include "platform/linux/secrets/secret_service_protector.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using vantor::KeyFileProtector;

namespace {

// Checks that a remembered password is sealed under a key file, comes back unchanged, and gives
// the empty text when the value or the key file is not acceptable. The init slot gives each test
// row a new temporary home, and the protectors make their key directory below it when they first
// protect something. Tests often build a second protector on the same directory, which has to work
// from the key file alone. The main function cuts off the session bus before the application
// object exists, so that the factory has to fall back to the key file.
QString longText() {
    QString text;
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("密码|pass-%1;").arg(i);
    return text;
}

// Uses lstat, so a symbolic link is reported itself and not its target. The mask drops the file
// type and keeps the permission bits; a path that cannot be examined gives 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A file that cannot be opened reads as empty, just like a file without content.
QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestPasswordProtector : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void roundTrip_data();
    void roundTrip();
    void valueNotInProtectedFormIsThePassword_data();
    void valueNotInProtectedFormIsThePassword();
    void damagedOrForeignValueGivesEmpty_data();
    void damagedOrForeignValueGivesEmpty();
    void keyFileIsPrivateAndMadeOnlyWhenProtecting();
    void unsafeKeyFileIsRefusedAndKept_data();
    void unsafeKeyFileIsRefusedAndKept();
    void chainReadsEachStoredForm();
    void factoryWithoutSecretServiceUsesKeyFile();

private:
    std::unique_ptr<QTemporaryDir> m_home;
    // The factory uses the same directory name below XDG_DATA_HOME, which the factory test relies
    // on.
    QString keyDir() const { return m_home->filePath(QStringLiteral("vantor")); }
};

void TestPasswordProtector::init() {
    // Replacing the pointer removes the previous directory together with its key file, so no key
    // passes from one row to the next.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
}

void TestPasswordProtector::roundTrip_data() {
    QTest::addColumn<QString>("plain");
    QTest::newRow("ASCII") << "s3cret-Pass!";
    QTest::newRow("Chinese") << "我的密码123";
    QTest::newRow("outside the BMP") << "pw😀𠀀";
    QTest::newRow("empty") << "";
    QTest::newRow("long") << longText();
    // A password that happens to begin with the prefix must be sealed like any other, not taken
    // for an already protected value.
    QTest::newRow("looks protected") << "vantor-enc:v1:AAAA";
}

void TestPasswordProtector::roundTrip() {
    QFETCH(QString, plain);
    KeyFileProtector first(keyDir());
    const QString stored = first.protect(plain);
    QVERIFY(stored.startsWith(QLatin1String("vantor-enc:v1:")));
    // Every string contains the empty string, so this check would fail on the empty row.
    if (!plain.isEmpty())
        QVERIFY(!stored.contains(plain));
    QCOMPARE(first.unprotect(stored), plain);
    // A fresh nonce each time: the same password never gives the same text.
    QVERIFY(first.protect(plain) != stored);
    // A later run reads the value under the key file the first one made.
    KeyFileProtector later(keyDir());
    QCOMPARE(later.unprotect(stored), plain);
}

void TestPasswordProtector::valueNotInProtectedFormIsThePassword_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "hunter2";
    QTest::newRow("empty") << "";
    QTest::newRow("Chinese") << "密码";
    // Shares its first ten characters with the prefix but goes on with a letter where the colon
    // should be.
    QTest::newRow("prefix without colon") << "vantor-encrypted";
    QTest::newRow("prefix in upper case") << "VANTOR-ENC:v1:AAAA";
    QTest::newRow("prefix not at the start") << " vantor-enc:v1:AAAA";
}

void TestPasswordProtector::valueNotInProtectedFormIsThePassword() {
    QFETCH(QString, stored);
    KeyFileProtector keyFile(keyDir());
    QCOMPARE(keyFile.unprotect(stored), stored);
    // The null stands where a secret service would go, so the chain has the key file alone to work
    // with.
    vantor::PasswordProtectorChain chain(nullptr, std::make_unique<KeyFileProtector>(keyDir()));
    QCOMPARE(chain.unprotect(stored), stored);
    QVERIFY2(!QFile::exists(keyFile.keyFilePath()), "reading a plain value made a key file");
}

void TestPasswordProtector::damagedOrForeignValueGivesEmpty_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("nonce byte flipped") << "nonce";
    QTest::newRow("ciphertext byte flipped") << "cipher";
    QTest::newRow("tag byte flipped") << "tag";
    QTest::newRow("truncated") << "truncate";
    QTest::newRow("nothing after the prefix") << "empty";
    QTest::newRow("not base64") << "garbage";
    QTest::newRow("unknown version") << "version";
    QTest::newRow("another user's key") << "foreign";
}

void TestPasswordProtector::damagedOrForeignValueGivesEmpty() {
    QFETCH(QString, damage);
    const QString prefix = QStringLiteral("vantor-enc:v1:");
    KeyFileProtector protector(keyDir());
    QString stored = protector.protect(QStringLiteral("secret-password"));
    QByteArray blob = QByteArray::fromBase64(stored.mid(prefix.size()).toLatin1());
    // The layout is a 12-byte nonce, 15 bytes of ciphertext for the 15 letters of the password,
    // and a 16-byte tag, 43 bytes in all. The positions below depend on it.
    QCOMPARE(blob.size(), 12 + 15 + 16);
    // Byte 3 lies in the nonce (0 to 11), byte 16 in the ciphertext (12 to 26) and byte 42 is the
    // last of the tag (27 to 42).
    const QHash<QString, qsizetype> flip{
        {"nonce", 3}, {"cipher", 12 + 4}, {"tag", blob.size() - 1}};
    if (flip.contains(damage)) {
        blob[flip[damage]] = char(blob[flip[damage]] ^ 0x01);
        stored = prefix + QString::fromLatin1(blob.toBase64());
    } else if (damage == QLatin1String("truncate")) {
        // Twenty bytes are fewer than the 28 that nonce and tag need by themselves.
        stored = prefix + QString::fromLatin1(blob.left(20).toBase64());
    } else if (damage == QLatin1String("empty")) {
        stored = prefix;
    } else if (damage == QLatin1String("garbage")) {
        stored = prefix + QStringLiteral("!!not*base64!!");
    } else if (damage == QLatin1String("version")) {
        // The payload stays intact, so the refusal has to come from the version alone.
        stored.replace(QLatin1String(":v1:"), QLatin1String(":v2:"));
    } else if (damage == QLatin1String("foreign")) {
        // A well-formed value sealed under a key from another directory; nothing but the key is
        // wrong.
        stored = KeyFileProtector(m_home->filePath(QStringLiteral("other"))).protect("x");
    }
    // The result must be empty and not the stored text, which would otherwise be used as the
    // password.
    QCOMPARE(protector.unprotect(stored), QString());
    QCOMPARE(KeyFileProtector(keyDir()).unprotect(stored), QString());
}

void TestPasswordProtector::keyFileIsPrivateAndMadeOnlyWhenProtecting() {
    KeyFileProtector protector(keyDir());
    // A sound value made elsewhere takes the protector as far as needing its key, which a
    // malformed one might not.
    const QString value = KeyFileProtector(m_home->filePath(QStringLiteral("other"))).protect("x");
    QCOMPARE(protector.unprotect(value), QString());
    QVERIFY2(!QFile::exists(protector.keyFilePath()), "reading made a key file");
    QVERIFY(!protector.protect(QStringLiteral("pw")).isEmpty());
    QCOMPARE(modeOf(protector.keyFilePath()), mode_t(0600));
    QCOMPARE(modeOf(keyDir()), mode_t(0700));
    QCOMPARE(QFile(protector.keyFilePath()).size(), 32);
    QCOMPARE(QDir(keyDir()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temp left
}

void TestPasswordProtector::unsafeKeyFileIsRefusedAndKept_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("readable by group") << "0640";
    QTest::newRow("readable by all") << "0644";
    QTest::newRow("writable by group") << "0620";
    QTest::newRow("symbolic link") << "symlink";
    QTest::newRow("one byte short") << "short";
    QTest::newRow("owned by another user") << "owner";
}

void TestPasswordProtector::unsafeKeyFileIsRefusedAndKept() {
    QFETCH(QString, fault);
    const QString path = KeyFileProtector(keyDir()).keyFilePath();
    // Makes a good key file first, so that the value would be readable if the damaged file were
    // accepted.
    const QString stored = KeyFileProtector(keyDir()).protect(QStringLiteral("pw"));
    QVERIFY(!stored.isEmpty());
    const QByteArray path8 = QFile::encodeName(path);
    if (fault.startsWith(QLatin1Char('0'))) {
        QCOMPARE(::chmod(path8.constData(), mode_t(fault.toUInt(nullptr, 8))), 0);
    } else if (fault == QLatin1String("symlink")) {
        // The link leads to the good key with its good mode, which leaves the link itself as the
        // one fault.
        QVERIFY(QFile::rename(path, path + QStringLiteral(".real")));
        QVERIFY(QFile::link(path + QStringLiteral(".real"), path));
    } else if (fault == QLatin1String("short")) {
        QVERIFY(::truncate(path8.constData(), 31) == 0);
    } else if (fault == QLatin1String("owner")) {
        if (::geteuid() != 0)
            QSKIP("changing a file's owner needs root");
        QCOMPARE(::chown(path8.constData(), 65534, 65534), 0);
    }
    // Taken after the damage, so the comparisons at the end show that refusing neither repairs nor
    // replaces the file.
    const mode_t mode = modeOf(path);
    const QByteArray content = contentOf(path);

    // Each refusal tells the user which file to repair.
    const QRegularExpression warning(QStringLiteral("key file .*password.key is refused"));
    // One warning is due from unprotect and one from protect; an announced message that does not
    // come fails the test. The plain value needs no key.
    QTest::ignoreMessage(QtWarningMsg, warning);
    QTest::ignoreMessage(QtWarningMsg, warning);
    KeyFileProtector later(keyDir());
    QCOMPARE(later.unprotect(stored), QString());
    // A refused key gives an empty result, never the password in readable form.
    QCOMPARE(later.protect(QStringLiteral("new")), QString());
    QCOMPARE(later.unprotect(QStringLiteral("plain")), QStringLiteral("plain"));
    QCOMPARE(modeOf(path), mode);
    QCOMPARE(contentOf(path), content);
}

void TestPasswordProtector::chainReadsEachStoredForm() {
    vantor::PasswordProtectorChain chain(nullptr, std::make_unique<KeyFileProtector>(keyDir()));
    const QString stored = chain.protect(QStringLiteral("密码"));
    QVERIFY(stored.startsWith(QLatin1String("vantor-enc:v1:")));
    QCOMPARE(chain.unprotect(stored), QStringLiteral("密码"));
    // A secret-service reference while no service is in use cannot be read back.
    QCOMPARE(chain.unprotect(QStringLiteral("vantor-secret:v1:vantorpub")), QString());
}

void TestPasswordProtector::factoryWithoutSecretServiceUsesKeyFile() {
    // Must be set before the factory runs, because the key file's place follows from it. It stays
    // set for the rest of the process.
    qputenv("XDG_DATA_HOME", m_home->path().toLocal8Bit());
    auto protector = vantor::makePasswordProtector();
    const QString stored = protector->protect(QStringLiteral("pw"));
    QVERIFY(stored.startsWith(QLatin1String("vantor-enc:v1:")));
    QVERIFY(QFile::exists(keyDir() + QStringLiteral("/password.key")));
    QCOMPARE(vantor::makePasswordProtector()->unprotect(stored), QStringLiteral("pw"));
}

// Written out instead of using a Qt Test macro, because the environment has to change before the
// application object is made.
int main(int argc, char** argv) {
    // Keep away from the developer's own session bus and keyring: no secret service here.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantor-test-bus");
    // The usual session bus socket lies below this directory, so that way to a running service is
    // closed as well.
    qunsetenv("XDG_RUNTIME_DIR");
    QCoreApplication app(argc, argv);
    TestPasswordProtector test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_password_protector.moc"
