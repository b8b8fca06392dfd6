// Control of a running client over its socket: a real second `vantor` with a command (or none)
// reaches the shell listening in its runtime folder and does what the hotkey, the two buttons and
// the tray click do; without a running client the command fails with a reason; what a caller may
// send is bounded.
#include "app/control_server.h"
#include "app/remote_control.h"
#include "gui/shell_fixture.h"

#include <QAction>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vantor;

namespace {

struct Run {
    int exitCode = -1;
    QString errors;
};

// The real program with these arguments and runtime folder, run while this test's event loop
// serves the socket.
Run runVantor(const QString& runtimeFolder, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VANTOR_PATH), arguments);
    if (!process.waitForStarted(10000))
        return {};
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 20000)
        QTest::qWait(20);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

} // namespace

class TestRemoteControl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        m_runtime = std::make_unique<QTemporaryDir>();
        m_fixture = std::make_unique<ShellFixture>();
        m_fixture->context.results.signedIn = true;
        // Shown once, as at the start, then taken to the tray; its first-show steps are not
        // what these cases look at.
        m_fixture->shell.FormShow();
        m_fixture->window.timers().mainshow->stop();
        m_fixture->log.clear();
        m_server = std::make_unique<ControlServer>(
            remoteControlHandler(m_fixture->shell, m_fixture->context));
        QString error;
        QVERIFY2(m_server->listen(socketPath(), &error), qPrintable(error));
    }
    void cleanup() {
        m_server.reset();
        m_fixture.reset();
        m_runtime.reset();
    }

    void commandsDoWhatTheControlsDo_data() {
        QTest::addColumn<QString>("argument");
        QTest::newRow("change line") << QStringLiteral("--change-line");
        QTest::newRow("connect") << QStringLiteral("--connect");
        QTest::newRow("disconnect") << QStringLiteral("--disconnect");
        QTest::newRow("show") << QStringLiteral("--show");
        QTest::newRow("second start") << QString();
    }
    void commandsDoWhatTheControlsDo() {
        QFETCH(QString, argument);
        Tfrmmain& window = m_fixture->window;
        QSignalSpy changes(window.menus().onechangeline, &QAction::triggered);
        QSignalSpy connects(window.controls().btn_conn, &QPushButton::clicked);
        window.controls().btn_disconn->setEnabled(true);
        QSignalSpy disconnects(window.controls().btn_disconn, &QPushButton::clicked);
        QVERIFY(!window.isVisible());

        const Run run = runVantor(m_runtime->path(),
                                  argument.isEmpty() ? QStringList() : QStringList{argument});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        const bool shows = argument.isEmpty() || argument == QLatin1String("--show");
        QTRY_COMPARE(changes.count(), argument == QLatin1String("--change-line") ? 1 : 0);
        QTRY_COMPARE(connects.count(), argument == QLatin1String("--connect") ? 1 : 0);
        QTRY_COMPARE(disconnects.count(), argument == QLatin1String("--disconnect") ? 1 : 0);
        QTRY_COMPARE(window.isVisible(), shows);
        // The tray's restore: the window's show is not run again by it.
        QVERIFY(!m_fixture->log.contains(QLatin1String("FormShow")));
    }

    void disabledButtonIsNotClicked() {
        Tfrmmain& window = m_fixture->window;
        window.controls().btn_disconn->setEnabled(false);
        QSignalSpy disconnects(window.controls().btn_disconn, &QPushButton::clicked);
        QCOMPARE(runVantor(m_runtime->path(), {QStringLiteral("--disconnect")}).exitCode, 0);
        QTest::qWait(50);
        QCOMPARE(disconnects.count(), 0);
    }

    void refusedBeforeTheSignIn_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signing in") << false;
        QTest::newRow("signed in, window not shown yet") << true;
    }
    void refusedBeforeTheSignIn() {
        QFETCH(bool, signedIn);
        // A shell that was never shown, in place of the one of init().
        m_server.reset();
        m_fixture = std::make_unique<ShellFixture>();
        m_fixture->context.results.signedIn = signedIn;
        QString error;
        m_server = std::make_unique<ControlServer>(
            remoteControlHandler(m_fixture->shell, m_fixture->context));
        QVERIFY2(m_server->listen(socketPath(), &error), qPrintable(error));
        QSignalSpy connects(m_fixture->window.controls().btn_conn, &QPushButton::clicked);
        const Run run = runVantor(m_runtime->path(), {QStringLiteral("--connect")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(QLatin1String("not signed in yet")), qPrintable(run.errors));
        QCOMPARE(connects.count(), 0);
        // Show is taken, but does not show the main window before its time.
        QCOMPARE(runVantor(m_runtime->path(), {QStringLiteral("--show")}).exitCode, 0);
        QTest::qWait(50);
        QVERIFY(!m_fixture->window.isVisible());
    }

    void noRunningClient_data() {
        QTest::addColumn<bool>("runtimeFolderSet");
        QTest::newRow("nobody listens") << true;
        QTest::newRow("no runtime folder") << false;
    }
    void noRunningClient() {
        QFETCH(bool, runtimeFolderSet);
        QTemporaryDir empty;
        const Run run = runVantor(runtimeFolderSet ? empty.path() : QString(),
                                  {QStringLiteral("--change-line")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(runtimeFolderSet ? QLatin1String("not running")
                                                      : QLatin1String("XDG_RUNTIME_DIR")),
                 qPrintable(run.errors));
    }

    void socketIsTheUsersOnly() {
        const QFileInfo socket(socketPath());
        QCOMPARE(socket.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(socket.ownerId(), ::geteuid());
    }

    void badInputGetsAnAnswerAndTheDoor_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("unknown word") << QByteArray("reboot\n") << QByteArray("unknown command\n");
        QTest::newRow("endless line") << QByteArray(5000, 'x') << QByteArray("unknown command\n");
        QTest::newRow("too long line") << QByteArray(200, 'y') + '\n'
                                       << QByteArray("unknown command\n");
    }
    void badInputGetsAnAnswerAndTheDoor() {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, answer);
        QLocalSocket caller;
        caller.connectToServer(socketPath());
        QVERIFY(caller.waitForConnected(5000));
        caller.write(sent);
        QTRY_COMPARE(caller.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(caller.readAll(), answer);
    }

    void silentCallerIsDropped() {
        QLocalSocket caller;
        caller.connectToServer(socketPath());
        QVERIFY(caller.waitForConnected(5000));
        QTRY_COMPARE_WITH_TIMEOUT(caller.state(), QLocalSocket::UnconnectedState,
                                  ControlServer::idleLimitMs * 3);
        // The server still serves the next one.
        QCOMPARE(runVantor(m_runtime->path(), {QStringLiteral("--show")}).exitCode, 0);
    }

    void secondServerDoesNotTakeTheSocket() {
        ControlServer second({});
        QString error;
        QVERIFY(!second.listen(socketPath(), &error));
        QVERIFY2(error.contains(QLatin1String("another client")), qPrintable(error));
    }

    void leftoverSocketIsReplaced() {
        m_server.reset();
        // A socket file that nobody listens on any more, as a killed client leaves it.
        const QByteArray path = QFile::encodeName(socketPath());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(socketPath()));

        m_server = std::make_unique<ControlServer>(
            remoteControlHandler(m_fixture->shell, m_fixture->context));
        QString error;
        QVERIFY2(m_server->listen(socketPath(), &error), qPrintable(error));
        QCOMPARE(runVantor(m_runtime->path(), {QStringLiteral("--show")}).exitCode, 0);
        QTRY_VERIFY(m_fixture->window.isVisible());
    }

private:
    QString socketPath() const { return m_runtime->filePath(QStringLiteral("vantor-control")); }

    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<ShellFixture> m_fixture;
    std::unique_ptr<ControlServer> m_server;
};

QTEST_MAIN(TestRemoteControl)
#include "tst_remote_control.moc"
