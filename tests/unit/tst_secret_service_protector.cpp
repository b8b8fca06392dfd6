// The secret-service protection of the remembered password against a real GNOME Keyring, and
// against a service that stops answering. Each case runs this program again inside its own
// dbus-run-session, so the developer's own session bus and keyring are never touched.
#include "platform/linux/secrets/key_file_protector.h"
#include "platform/linux/secrets/password_protector_factory.h"
#include "platform/linux/secrets/secret_service_protector.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <gio/gio.h>
#include <unistd.h>

using namespace std::chrono_literals;
using vantor::KeyFileProtector;
using vantor::SecretServiceProtector;

namespace {

// main compares its arguments with these two words. session() and TestSilentService::initTestCase
// pass them when they start this same executable again.
const char* const SessionArg = "--session";
const char* const SilentOwnerArg = "--silent-owner";

// 4003 characters. U+5BC6 takes three bytes in UTF-8, so the text is 12003 bytes there, and the
// ASCII tail shows a value that was cut off.
QString longText() {
    return QString(4000, QChar(0x5BC6)) + QStringLiteral("end");
}

// Takes the secret service's bus name, then stops this process: calls to the name get no reply.
int ownNameAndStop() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return 2;
    // Flag 4 is the bus's do-not-queue flag: if the name already has an owner, the request is
    // refused at once instead of waiting in line behind that owner.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4U), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    // 0 is not a reply code of RequestName, so a call that failed without a reply leaves through
    // the same exit as a refused name.
    guint32 result = 0;
    if (reply)
        g_variant_get(reply, "(u)", &result);
    if (result != 1) // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        return 3;
    std::fputs("ready\n", stdout);
    // The parent reads this through a pipe, where stdout is buffered. Without the flush the line
    // would stay in this process once it is stopped, and initTestCase would wait in vain.
    std::fflush(stdout);
    ::raise(SIGSTOP);
    // Should the process be continued, it must not return: its exit would close the bus connection
    // and free the name.
    for (;;)
        ::pause();
}

// Whether the process of a /proc/PID/stat file is stopped (state "T").
bool stoppedState(const QString& statPath) {
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = file.readAll();
    // The command name stands in parentheses and may itself hold spaces or a ')', so the last one
    // is searched. In "123 (tst) T 1" it is at index 8 and the state letter at 8 + 2 = 10.
    const qsizetype end = stat.lastIndexOf(')');
    // Without a ')' the index is -1, which counts as not stopped.
    return end > 0 && stat.mid(end + 2, 1) == "T";
}

} // namespace

// Inside a session whose GNOME Keyring is started and unlocked by the test.
class TestKeyringSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs initTestCase before the other slots and cleanupTestCase after them; a _data
    // slot fills the table for the slot of the same name.
    void initTestCase();
    void cleanupTestCase();
    void roundTrip_data();
    void roundTrip();
    void accountsAreSeparate();
    void unreadableReferenceGivesEmpty_data();
    void unreadableReferenceGivesEmpty();
    void factoryPrefersServiceAndReadsKeyFileValues();

private:
    // Runs from initTestCase to cleanupTestCase, so the slots in between share one keyring and see
    // the items stored by earlier ones.
    QProcess m_daemon;
};

void TestKeyringSession::initTestCase() {
    // This has to come before the daemon starts: nothing on the private bus owns the name yet, so
    // a yes could only come from the bus starting the service on demand.
    QVERIFY2(!SecretServiceProtector::serviceAnswers(),
             "an installed but stopped service was started by the probe");
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // In the foreground the daemon stays the direct child of m_daemon, so terminate() and
    // waitForFinished() reach the right process. With --unlock it reads the keyring password from
    // standard input.
    m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                    QStringLiteral("--components=secrets")});
    QVERIFY(m_daemon.waitForStarted());
    const quint64 unlock = QRandomGenerator::system()->generate64();
    m_daemon.write(QByteArray::number(unlock, 16));
    // End of input ends the password; the daemon goes on reading until then.
    m_daemon.closeWriteChannel();
    // A started process does not yet own its bus name, so the probe is repeated until it answers,
    // for at most 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(SecretServiceProtector::serviceAnswers(), 20000);
}

void TestKeyringSession::cleanupTestCase() {
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000))
        m_daemon.kill();
    // Collects the process after a kill; if it has already finished, this returns at once.
    m_daemon.waitForFinished();
}

void TestKeyringSession::roundTrip_data() {
    QTest::addColumn<QString>("plain");
    QTest::newRow("ASCII") << "s3cret-Pass!";
    QTest::newRow("Chinese") << "我的密码123";
    // An empty password is a valid value: protect() must still return a reference for it, not the
    // empty string that means failure in callsGiveUp().
    QTest::newRow("empty") << "";
    QTest::newRow("long") << longText();
}

// The stored text is only a reference made of prefix, version and account, so it is the same for
// every row. A second protector object reads the password back, which shows that the service holds
// it and not the first object.
void TestKeyringSession::roundTrip() {
    QFETCH(QString, plain);
    const QString stored = SecretServiceProtector().protect(plain);
    QCOMPARE(stored, QStringLiteral("vantor-secret:v1:vantorpub"));
    QCOMPARE(SecretServiceProtector().unprotect(stored), plain);
}

void TestKeyringSession::accountsAreSeparate() {
    SecretServiceProtector first;
    SecretServiceProtector second(QStringLiteral("second.account"));
    const QString a = first.protect(QStringLiteral("first-pw"));
    const QString b = second.protect(QStringLiteral("second-pw"));
    QCOMPARE(b, QStringLiteral("vantor-secret:v1:second.account"));
    QCOMPARE(first.unprotect(a), QStringLiteral("first-pw"));
    // The account in the reference decides which item is read, not the account of the protector:
    // first is set to vantorpub and still finds the item of second.account.
    QCOMPARE(first.unprotect(b), QStringLiteral("second-pw"));
}

void TestKeyringSession::unreadableReferenceGivesEmpty_data() {
    QTest::addColumn<QString>("stored");
    // A well-formed reference, but no slot stores anything for this account.
    QTest::newRow("no such item") << "vantor-secret:v1:nobody";
    QTest::newRow("no account") << "vantor-secret:v1:";
    QTest::newRow("account with a slash") << "vantor-secret:v1:vantor/pub";
    // The account does have an item here, so only the version can be what makes the result empty.
    QTest::newRow("unknown version") << "vantor-secret:v2:vantorpub";
}

void TestKeyringSession::unreadableReferenceGivesEmpty() {
    QFETCH(QString, stored);
    SecretServiceProtector protector;
    // Puts an item under the default account first. If unprotect() fell back to its own account
    // for a bad reference, the result would be "kept" and not empty.
    QVERIFY(!protector.protect(QStringLiteral("kept")).isEmpty());
    QCOMPARE(protector.unprotect(stored), QString());
}

void TestKeyringSession::factoryPrefersServiceAndReadsKeyFileValues() {
    const QString fromKeyFile = KeyFileProtector().protect(QStringLiteral("older"));
    QVERIFY(fromKeyFile.startsWith(KeyFileProtector::Prefix));
    // The keyring answers in this session, so new values must become service references, while the
    // key-file value made above has to stay readable through the same object.
    auto protector = vantor::makePasswordProtector();
    const QString stored = protector->protect(QStringLiteral("newer"));
    QVERIFY(stored.startsWith(SecretServiceProtector::Prefix));
    QVERIFY(!stored.contains(QStringLiteral("newer")));
    QCOMPARE(protector->unprotect(stored), QStringLiteral("newer"));
    QCOMPARE(protector->unprotect(fromKeyFile), QStringLiteral("older"));
    // A value with neither prefix comes back unchanged.
    QCOMPARE(protector->unprotect(QStringLiteral("plain")), QStringLiteral("plain"));
}

// Inside a session where the secret service's name is held by a process that never answers.
class TestSilentService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void probeGivesUp();
    void callsGiveUp();
    void chainFallsBackToKeyFile();

private:
    // Holds the bus name for all slots; the name stays taken as long as this process exists, even
    // while it is stopped.
    QProcess m_owner;
};

void TestSilentService::initTestCase() {
    m_owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_owner.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(SilentOwnerArg)});
    QVERIFY(m_owner.waitForStarted());
    // If the owner cannot get the name, it exits with 2 or 3 without printing anything, and the
    // wait fails here.
    QVERIFY(m_owner.waitForReadyRead(20000));
    QCOMPARE(m_owner.readLine().trimmed(), QByteArray("ready"));
    // "ready" comes just before the owner stops itself; its bus thread could still answer a
    // ping until the stop has taken effect, so wait for the stopped state.
    const QString stat = QStringLiteral("/proc/%1/stat").arg(m_owner.processId());
    QTRY_VERIFY_WITH_TIMEOUT(stoppedState(stat), 10000);
}

void TestSilentService::cleanupTestCase() {
    // SIGKILL ends a stopped process at once, whereas SIGTERM would stay pending until something
    // continued it.
    m_owner.kill();
    m_owner.waitForFinished();
}

// The name does have an owner here, so looking for an owner would not be enough to say no; the
// probe has to wait for an answer and give up after the 500 ms.
void TestSilentService::probeGivesUp() {
    QVERIFY(!SecretServiceProtector::serviceAnswers(500ms));
}

void TestSilentService::callsGiveUp() {
    // An ignoreMessage() call covers one message, and the test fails if that message does not
    // come. Two are set up because protect() and unprotect() must each warn once.
    const QRegularExpression warning(QStringLiteral("secret service failed"));
    QTest::ignoreMessage(QtWarningMsg, warning);
    QTest::ignoreMessage(QtWarningMsg, warning);
    SecretServiceProtector protector(QStringLiteral("vantorpub"), 1s);
    QCOMPARE(protector.protect(QStringLiteral("pw")), QString());
    QCOMPARE(protector.unprotect(QStringLiteral("vantor-secret:v1:vantorpub")), QString());
}

void TestSilentService::chainFallsBackToKeyFile() {
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("secret service failed")));
    // The service comes first and the key file second. With the service silent, protect() loses
    // the one-second limit, logs the expected warning and takes the key file.
    vantor::PasswordProtectorChain chain(
        std::make_unique<SecretServiceProtector>(QStringLiteral("vantorpub"), 1s),
        std::make_unique<KeyFileProtector>());
    const QString stored = chain.protect(QStringLiteral("pw"));
    QVERIFY(stored.startsWith(KeyFileProtector::Prefix));
    // The prefix of the stored value leads the chain back to the key-file protector, although the
    // service is still silent.
    QCOMPARE(chain.unprotect(stored), QStringLiteral("pw"));
}

// Outside: starts one private session per case and reports its result.
class TestSecretServiceProtector : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void session_data();
    void session();
};

void TestSecretServiceProtector::session_data() {
    QTest::addColumn<QString>("mode");
    // A program that must be installed for the case; empty means none, as the silent case uses
    // this executable as the owner of the name.
    QTest::addColumn<QString>("needs");
    QTest::newRow("unlocked GNOME Keyring") << "keyring"
                                            << "gnome-keyring-daemon";
    QTest::newRow("service that never answers") << "silent"
                                                << "";
}

// Runs this program inside dbus-run-session with a throwaway home and turns its exit code into the
// result of the row. Missing tools skip the row instead of failing it.
void TestSecretServiceProtector::session() {
    QFETCH(QString, mode);
    QFETCH(QString, needs);
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
        QSKIP("dbus-run-session is not installed (Debian package dbus-daemon)");
    if (!needs.isEmpty() && QStandardPaths::findExecutable(needs).isEmpty())
        QSKIP("gnome-keyring-daemon is not installed (Debian package gnome-keyring)");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    for (const char* dir : {"data", "config", "cache", "run"})
        QVERIFY(QDir(home.path()).mkdir(QLatin1String(dir)));
    // The XDG rules ask for a runtime folder that only its owner can enter, mode 0700.
    QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("run")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keyring files, settings and sockets follow these variables, so they land in the temporary
    // folder and go away with it.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    env.remove(QStringLiteral("DISPLAY")); // no unlock prompt may appear anywhere

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // dbus-run-session starts a new bus, runs the command after "--" with that bus's address, and
    // hands on its exit status.
    child.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                 QString::fromLatin1(SessionArg), mode});
    QVERIFY(child.waitForFinished(100000));
    // Checked before the exit code, which has a meaning only after a normal exit.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // QTest::qExec returns the number of failed tests, so 0 means that none failed inside the
    // session.
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char** argv) {
    // Handled before any Qt application object exists, as this role needs only GLib and must stop
    // itself.
    if (argc == 2 && qstrcmp(argv[1], SilentOwnerArg) == 0)
        return ownNameAndStop();
    const bool inSession = argc == 3 && qstrcmp(argv[1], SessionArg) == 0;
    const QByteArray mode = inSession ? QByteArray(argv[2]) : QByteArray();
    if (!inSession) {
        // Never the developer's own bus: each case brings its own.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantor-test-bus");
        // Without an address, D-Bus libraries look for the standard socket in this folder, so that
        // way to the user's bus is closed too.
        qunsetenv("XDG_RUNTIME_DIR");
    }
    // Inside a session Qt Test must see the program name only, as it would reject "--session" and
    // the mode as unknown options. Outside, its usual options still work. QCoreApplication keeps a
    // reference to this variable, so it has to outlive app.
    int testArgc = inSession ? 1 : argc;
    QCoreApplication app(testArgc, argv);
    if (mode == "keyring") {
        TestKeyringSession test;
        return QTest::qExec(&test, testArgc, argv);
    }
    if (mode == "silent") {
        TestSilentService test;
        return QTest::qExec(&test, testArgc, argv);
    }
    TestSecretServiceProtector test;
    return QTest::qExec(&test, testArgc, argv);
}

#include "tst_secret_service_protector.moc"
