// The headless line changer as a user runs it: the real vantor-dial --account signs in to the
// reference service, dials its lines through their line gateways and changes them, all inside a
// network namespace of the test's own (root only). What it prints, what the service and its
// gateways saw, how it ends and what it leaves behind are checked; last, a plain user's changer
// through the network broker, killed outright.

#include "socket_activated_broker.h"
#include "support/own_netns.h"
#include "support/refserver_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantor;

namespace {

constexpr int Generous = 60000; // ms

const QString Account = QStringLiteral("roamer");
const QString AccountPassword = QStringLiteral("roam-pass-1");
// The area of the test's lines, named in Chinese and in English.
const QString AreaChinese = QStringLiteral("测试");
const QString AreaEnglish = QStringLiteral("Test");
const QString FirstLine = QStringLiteral("127.0.9.1");
const QString SecondLine = QStringLiteral("127.0.9.2");
// Dialed with credentials the service issues for it: status reports and account checks run.
const QString IssuedLine = QStringLiteral("127.0.9.3");

// The plain user the broker's changer runs as, and the broker's group it is in.
constexpr uid_t User = 65534; // nobody
constexpr gid_t UserGroup = 65534;
const QString BrokerGroup = QStringLiteral("users");

QJsonObject line(const QString& address, const QString& mark, const QString& answer) {
    QJsonObject object{{"area", AreaChinese}, {"areaEn", AreaEnglish}, {"name", address},
                       {"nameEn", address},   {"address", address},    {"mark", mark},
                       {"onlineRate", "99%"}, {"answer", answer}};
    if (answer == u"issued") {
        object.insert("dialUser", "vt-issued");
        object.insert("dialPassword", "issued-pass-7");
    }
    return object;
}

bool guardTableExists() {
    QProcess nft;
    nft.start(QStringLiteral("nft"), {"list", "table", "inet", "vantor_guard"});
    nft.waitForFinished(Generous);
    return nft.exitStatus() == QProcess::NormalExit && nft.exitCode() == 0;
}

// vantor-dial --account as a child process, and the lines it printed.
class Changer {
public:
    Changer() { m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~Changer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(Generous);
        }
    }

    QProcess& process() { return m_process; }

    void start(const QStringList& arguments) {
        m_process.start(QStringLiteral(VANTOR_DIAL_PATH), arguments);
    }

    // Every line printed so far.
    QStringList lines() {
        m_output += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_output).split(u'\n', Qt::SkipEmptyParts);
    }
    QString transcript() { return lines().join(u'\n'); }

    // Waits until `count` lines matching `pattern` were printed; false when the program ended or
    // the time ran out first.
    bool waitFor(const QString& pattern, int count = 1) {
        const QRegularExpression expression(pattern);
        const auto seen = [&] { return lines().filter(expression).size() >= count; };
        return QTest::qWaitFor(
                   [&] {
                       if (seen())
                           return true;
                       m_process.waitForReadyRead(20);
                       return seen() || m_process.state() == QProcess::NotRunning;
                   },
                   Generous) &&
               seen();
    }

    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }

    // The exit status once the program ended, -1 when it did not end in time or crashed.
    int waitForExit() {
        if (!m_process.waitForFinished(Generous) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        lines();
        return m_process.exitCode();
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class TestLineChanger : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void changesOnTheTimerAndOnSignal();
    void redialsADrop();
    void stopsOnTheServicesExpireOrder();
    void killedThroughTheBrokerLeavesNothing();

private:
    QStringList arguments(const QStringList& extra) const;
    int connectedLinks(const QString& address) const;
    QStringList servicePaths() const;

    QTemporaryDir m_dir;
    std::unique_ptr<RefServerProcess> m_server;
    QString m_config;
    QString m_passwordFile;
};

void TestLineChanger::initTestCase() {
    const QString skip = test::enterDialNamespace();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(m_dir.isValid());
    m_server = std::make_unique<RefServerProcess>(QStringList{"--gateway-port", "1701"});
    QVERIFY2(m_server->start(), m_server->output().constData());
    int status = 0;
    const QJsonObject reply = m_server->control(
        "POST", QStringLiteral("/scenario"),
        QJsonObject{
            {"accounts", QJsonArray{QJsonObject{
                             {"user", Account}, {"password", AccountPassword}, {"days", 30}}}},
            {"lines", QJsonArray{line(FirstLine, "1", "own"), line(SecondLine, "1", "own"),
                                 line(IssuedLine, "2", "issued")}}},
        &status);
    QVERIFY2(status == 200, qPrintable(reply.value("error").toString()));

    // The client's settings with every service host on the test's service.
    QFile source(refServerConfig());
    QVERIFY(source.open(QIODevice::ReadOnly));
    QString settings = QString::fromUtf8(source.readAll());
    settings.replace(
        QRegularExpression(QStringLiteral("^(check|system|account|banner|bulletin)=.*$"),
                           QRegularExpression::MultilineOption),
        QStringLiteral("\\1=") + m_server->address());
    m_config = m_dir.filePath(QStringLiteral("vantor.conf"));
    QFile config(m_config);
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(settings.toUtf8());
    config.close();
    m_passwordFile = m_dir.filePath(QStringLiteral("password"));
    QFile password(m_passwordFile);
    QVERIFY(password.open(QIODevice::WriteOnly));
    password.write(AccountPassword.toUtf8() + '\n');
    password.close();
    // The plain user of the last test reads both through the test's directory.
    QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_config).constData(), 0644) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_passwordFile).constData(), 0644) == 0);
}

QStringList TestLineChanger::arguments(const QStringList& extra) const {
    return QStringList{"--account",    Account,    "--password-file",
                       m_passwordFile, "--config", m_config} +
           extra;
}

int TestLineChanger::connectedLinks(const QString& address) const {
    for (const QJsonValue& gateway :
         m_server->control("GET", QStringLiteral("/gateway")).value("lines").toArray())
        if (gateway["line"].toString() == address)
            return gateway["connected"].toInt();
    return -1;
}

// The paths of the service requests since the log was last cleared, in order.
QStringList TestLineChanger::servicePaths() const {
    QStringList paths;
    for (const QJsonValue& entry :
         m_server->control("GET", QStringLiteral("/log")).value("entries").toArray())
        paths << entry["path"].toString();
    return paths;
}

// Signed in as the window does, the area named in English while the catalogue speaks it too;
// the first line dialed, the next on SIGUSR1 (the one-key change), a second SIGUSR1 within the
// cooldown refused, the next on the timer (wrapping round to the first line), and SIGTERM takes
// the line down and leaves no interface and no firewall table.
void TestLineChanger::changesOnTheTimerAndOnSignal() {
    m_server->control("DELETE", QStringLiteral("/log"));
    Changer changer;
    changer.start(arguments({"--area", AreaEnglish, "--line", SecondLine, "--change-every", "40"}));
    QVERIFY2(changer.waitFor(QStringLiteral("^connected ")), qPrintable(changer.transcript()));
    QVERIFY2(QRegularExpression(QStringLiteral("^connected 127\\.0\\.9\\.2 10\\.77\\.0\\.\\d+ "
                                               "10\\.77\\.0\\.1 vantor\\d+$"))
                 .match(changer.lines().last())
                 .hasMatch(),
             qPrintable(changer.transcript()));
    QCOMPARE(connectedLinks(SecondLine), 1);
    // The sign-in's requests, in the window's order, then the catalogue.
    const QStringList paths = servicePaths();
    QVERIFY2(paths.size() >= 3 && paths[0].endsWith("netcheckqz06.php") &&
                 paths[1].endsWith("usercheckqz06_en.php") &&
                 paths[2].endsWith("vpnlistqz06_en.php"),
             qPrintable(paths.join(u' ')));

    changer.signal(SIGUSR1);
    QVERIFY2(changer.waitFor(QStringLiteral("^changing ")), qPrintable(changer.transcript()));
    QCOMPARE(changer.lines().filter(QRegularExpression("^changing ")).first(),
             QStringLiteral("changing ") + IssuedLine);
    QVERIFY2(changer.waitFor(QStringLiteral("^connected "), 2), qPrintable(changer.transcript()));
    QVERIFY(changer.lines().last().startsWith(QStringLiteral("connected ") + IssuedLine + " "));
    QCOMPARE(connectedLinks(IssuedLine), 1);
    QVERIFY(QTest::qWaitFor([&] { return connectedLinks(SecondLine) == 0; }, Generous));
    // Within the cooldown: the window's warning, and the line stays.
    changer.signal(SIGUSR1);
    QVERIFY2(changer.waitFor(QStringLiteral("^warning You replace the IP too much")),
             qPrintable(changer.transcript()));

    // The automatic change, 40 s after the connect, from the last line to the first.
    QVERIFY2(changer.waitFor(QStringLiteral("^changing ") + FirstLine),
             qPrintable(changer.transcript()));
    QVERIFY2(changer.waitFor(QStringLiteral("^connected ") + FirstLine + " "),
             qPrintable(changer.transcript()));
    QCOMPARE(connectedLinks(FirstLine), 1);
    QVERIFY(QTest::qWaitFor([&] { return connectedLinks(IssuedLine) == 0; }, Generous));
    // The old line's interface goes a moment after the new line is up.
    QVERIFY(QTest::qWaitFor([] { return test::dialInterfaces().size() == 1; }, Generous));

    changer.signal(SIGTERM);
    QCOMPARE(changer.waitForExit(), 0);
    QCOMPARE(changer.lines().last(), QStringLiteral("disconnected"));
    QVERIFY(changer.lines().filter(QRegularExpression("^(dropped|failed|error) ")).isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return connectedLinks(FirstLine) == 0; }, Generous));
    QVERIFY(test::dialInterfaces().isEmpty());
    QVERIFY(!guardTableExists());
    // Nothing secret printed.
    QVERIFY(!changer.transcript().contains(AccountPassword));
}

// The line's server ends the link: reported, and with --redial dialed again at once; the area
// named in Chinese, the events as JSON.
void TestLineChanger::redialsADrop() {
    Changer changer;
    changer.start(arguments({"--area", AreaChinese, "--redial", "--json"}));
    QVERIFY2(changer.waitFor(QStringLiteral("\"event\":\"connected\"")),
             qPrintable(changer.transcript()));
    const QJsonObject up = QJsonDocument::fromJson(changer.lines().last().toUtf8()).object();
    QCOMPARE(up["line"].toString(), FirstLine);
    QVERIFY(up["interface"].toString().startsWith(QStringLiteral("vantor")));
    QCOMPARE(up["remote"].toString(), QStringLiteral("10.77.0.1"));

    int status = 0;
    m_server->control("POST", QStringLiteral("/gateway/drop"), QJsonObject{{"line", FirstLine}},
                      &status);
    QCOMPARE(status, 200);
    QVERIFY2(changer.waitFor(QStringLiteral("\"event\":\"dropped\"")),
             qPrintable(changer.transcript()));
    QVERIFY2(changer.waitFor(QStringLiteral("\"event\":\"connected\""), 2),
             qPrintable(changer.transcript()));
    QCOMPARE(connectedLinks(FirstLine), 1);

    changer.signal(SIGINT);
    QCOMPARE(changer.waitForExit(), 0);
    QCOMPARE(QJsonDocument::fromJson(changer.lines().last().toUtf8()).object()["event"].toString(),
             QStringLiteral("disconnected"));
    QVERIFY(test::dialInterfaces().isEmpty());
}

// A line with credentials the service issues: status reports go out while it is up, and when the
// account runs out the account check's "expire" ends the connection with the window's message
// and a status of its own.
void TestLineChanger::stopsOnTheServicesExpireOrder() {
    m_server->control("DELETE", QStringLiteral("/log"));
    Changer changer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANTOR_DIAL_CHECK_MS"), QStringLiteral("1000"));
    changer.process().setProcessEnvironment(environment);
    changer.start(arguments({"--area", AreaEnglish, "--line", IssuedLine}));
    QVERIFY2(changer.waitFor(QStringLiteral("^connected ") + IssuedLine + " "),
             qPrintable(changer.transcript()));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QStringList paths = servicePaths();
            return paths.filter("statuscheckqz06.php").size() >= 1 &&
                   paths.filter("datecheckqz06_en.php").size() >= 1;
        },
        Generous));

    // Thirty-one days on, by the service's clock.
    int status = 0;
    m_server->control("POST", QStringLiteral("/settings"),
                      QJsonObject{{"clockOffsetSeconds", 31 * 86400}}, &status);
    QCOMPARE(status, 200);
    const int code = changer.waitForExit();
    m_server->control("POST", QStringLiteral("/settings"), QJsonObject{{"clockOffsetSeconds", 0}});
    QCOMPARE(code, 3);
    const QStringList lines = changer.lines();
    QVERIFY2(lines.size() >= 2, qPrintable(changer.transcript()));
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("disconnected"));
    QCOMPARE(lines.last(),
             QStringLiteral("message This account has expired, please recharge in time to use"));
    QVERIFY(QTest::qWaitFor([&] { return connectedLinks(IssuedLine) == 0; }, Generous));
    QVERIFY(test::dialInterfaces().isEmpty());
}

// A plain user's changer reaches the network only through the broker; killed outright while
// connected, it cannot undo anything itself: the broker does, as the connection closes.
void TestLineChanger::killedThroughTheBrokerLeavesNothing() {
    const group* brokerGroup = ::getgrnam(qPrintable(BrokerGroup));
    if (!brokerGroup)
        QSKIP("the group users does not exist");
    const gid_t brokerGid = brokerGroup->gr_gid;
    test::SocketActivatedBroker broker;
    const QString socket = m_dir.filePath(QStringLiteral("netd.sock"));
    const QString error = broker.listen(socket, m_dir.filePath(QStringLiteral("netd/journal")),
                                        {"--group", BrokerGroup});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(::chown(QFile::encodeName(socket).constData(), 0, brokerGid) == 0 &&
            ::chmod(QFile::encodeName(socket).constData(), 0660) == 0);
    QVERIFY(broker.start());

    Changer changer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANTOR_NETD_SOCKET"), socket);
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    changer.process().setProcessEnvironment(environment);
    changer.process().setChildProcessModifier([brokerGid] {
        const gid_t groups[] = {brokerGid};
        if (::setgroups(1, groups) != 0 || ::setgid(UserGroup) != 0 || ::setuid(User) != 0)
            ::_exit(99);
    });
    changer.start(arguments({"--area", AreaEnglish, "--kill-switch"}));
    QVERIFY2(changer.waitFor(QStringLiteral("^connected ") + FirstLine + " "),
             qPrintable(changer.transcript()));
    QCOMPARE(test::dialInterfaces().size(), 1);
    QVERIFY(guardTableExists());

    changer.signal(SIGKILL);
    QVERIFY(changer.process().waitForFinished(Generous));
    QCOMPARE(changer.process().exitStatus(), QProcess::CrashExit);
    // The broker's undo: the interface and the firewall table go with the connection.
    QVERIFY(QTest::qWaitFor([] { return test::dialInterfaces().isEmpty(); }, Generous));
    QVERIFY(QTest::qWaitFor([] { return !guardTableExists(); }, Generous));
    broker.stop(SIGTERM);
}

QTEST_GUILESS_MAIN(TestLineChanger)
#include "tst_line_changer.moc"
