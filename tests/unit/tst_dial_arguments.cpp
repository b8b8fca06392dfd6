// vantor-dial's two forms on one command line: --server dials one server, --account changes an
// account's lines; each refuses the other's options, and the line changer's period is at least
// the automatic change's shortest.

#include "dial_arguments.h"

#include <QTemporaryDir>
#include <QTest>

using namespace vantor::dialcli;

// Runs parseCommandLine on whole command lines and checks both outcomes: a CommandLine whose
// changer part is filled while dial stays empty, or no result plus an error text. initTestCase
// runs once, before the other tests, and leaves a password file in m_dir whose path each command
// line passes, so it has to succeed first. The refusals are table rows, fetched one at a time by
// the test function that shares the table's name.
class TestDialArguments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void readsTheLineChanger();
    void refusesWhatDoesNotFit_data();
    void refusesWhatDoesNotFit();

private:
    QTemporaryDir m_dir;
    QString m_passwordFile;
};

void TestDialArguments::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_passwordFile = m_dir.filePath(QStringLiteral("password"));
    QFile file(m_passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The padding shows that the content is trimmed: it has to come back as "demo1234". QFile's
    // destructor flushes and closes on return, so later parses find the text on disk.
    file.write("  demo1234 \n");
}

void TestDialArguments::readsTheLineChanger() {
    QString error;
    const std::optional<CommandLine> line =
        parseCommandLine({"vantor-dial", "--account", " demo ", "--password-file", m_passwordFile,
                          "--area", "Japan", "--line", "JP Tokyo 03", "--mode", "pptp",
                          "--change-every", "40", "--redial", "--kill-switch", "--json"},
                         error);
    QVERIFY2(line, qPrintable(error));
    QVERIFY(!line->dial);
    const ChangerArguments& a = *line->changer;
    // Trimmed, as the sign-in window trims what is typed.
    QCOMPARE(a.account, QStringLiteral("demo"));
    QCOMPARE(a.password, QStringLiteral("demo1234"));
    QCOMPARE(a.area, QStringLiteral("Japan"));
    QCOMPARE(a.line, QStringLiteral("JP Tokyo 03"));
    QVERIFY(a.pptp && a.redial && a.killSwitch && a.json);
    // 40 is the shortest period accepted; 39 is refused in the table below.
    QCOMPARE(a.changeEverySeconds, std::optional<int>(40));
}

void TestDialArguments::refusesWhatDoesNotFit_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("a server option with --account")
        << QStringList{"--account", "demo", "--server", "vpn.example"}
        << "--server does not go with --account";
    // --mode and --user stand before --json, yet the message has to name --json.
    QTest::newRow("an account option without --account")
        << QStringList{"--server", "vpn.example", "--mode", "l2tp", "--user", "u", "--json"}
        << "--json needs --account";
    QTest::newRow("a period shorter than the automatic change's")
        << QStringList{"--account", "demo", "--change-every", "39"}
        << "--change-every must be a number of seconds from 40 to 2000000";
    QTest::newRow("a period that is no number")
        << QStringList{"--account", "demo", "--change-every", "soon"}
        << "--change-every must be a number of seconds from 40 to 2000000";
    QTest::newRow("an unknown mode")
        << QStringList{"--account", "demo", "--mode", "ipsec"} << "--mode must be l2tp or pptp";
    QTest::newRow("an empty account")
        << QStringList{"--account", "  "} << "--account names no account";
}

void TestDialArguments::refusesWhatDoesNotFit() {
    QFETCH(QStringList, arguments);
    QString error;
    // The valid password file goes in front of each row's options, so that a refusal comes from
    // the row itself.
    QVERIFY(!parseCommandLine(
        QStringList{"vantor-dial", "--password-file", m_passwordFile} + arguments, error));
    QTEST(error, "error");
}

QTEST_GUILESS_MAIN(TestDialArguments)
#include "tst_dial_arguments.moc"
