// The process walk and the command-line reader over /proc, with real child processes, and the
// refusal to end any process, a real one named like the shared service host included.
#include "platform/linux/system/proc_process_table.h"
#include "support/child_programs.h"

#include <QtTest>
#include <unistd.h>

using namespace vantor;

// Checks the process listing and the command-line reader against real children, and that terminate
// refuses whatever it is given. ChildPrograms starts the helper program under a chosen name, so a
// harmless child can appear as svchost.exe. The table then has to find that child by its process
// id, with its name in lower case and its arguments joined into one line.
class ProcessTableTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void snapshotNamesProgramsInLowerCase_data();
    void snapshotNamesProgramsInLowerCase();
    void commandLine_data();
    void commandLine();
    void endedProcessHasNoCommandLine();
    void terminateLeavesTheProcessRunning();
    void terminateRefusesGroupsAndTheFirstProcess_data();
    void terminateRefusesGroupsAndTheFirstProcess();
};

void ProcessTableTest::snapshotNamesProgramsInLowerCase_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("listed");
    QTest::newRow("lower case") << "svchost.exe"
                                << "svchost.exe";
    QTest::newRow("mixed case") << "SvcHost.EXE"
                                << "svchost.exe";
    // The kernel's short name holds 15 characters and would give "a-rather-long-p", so the full
    // name has to come from elsewhere.
    QTest::newRow("longer than the kernel's short name") << "a-rather-long-program-name.exe"
                                                         << "a-rather-long-program-name.exe";
}

void ProcessTableTest::snapshotNamesProgramsInLowerCase() {
    QFETCH(QString, program);
    QFETCH(QString, listed);
    ChildPrograms children(HELPER_PATH);
    QProcess* child = children.start(program, {});
    QVERIFY(child);
    ProcProcessTable table;

    const QList<ProcessEntry> processes = table.snapshot();

    // Searched by process id, since other processes on the machine may bear the same name.
    const auto found = std::find_if(processes.begin(), processes.end(),
                                    [child](const auto& p) { return p.pid == child->processId(); });
    QVERIFY(found != processes.end());
    QCOMPARE(found->executable, listed);
    // This process is listed too.
    QVERIFY(std::any_of(processes.begin(), processes.end(),
                        [](const auto& p) { return p.pid == ::getpid(); }));
}

void ProcessTableTest::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("tail"); // after the program's path
    QTest::newRow("no arguments") << QStringList() << "";
    QTest::newRow("service group") << QStringList{"-k", "netsvcs"} << " -k netsvcs";
    // Arguments are joined with blanks, so without the quotes "two words" would read as two
    // arguments.
    QTest::newRow("white space is quoted")
        << QStringList{"-k", "two words", "tab\there"} << " -k \"two words\" \"tab\there\"";
    // Without the quotes an empty argument would leave nothing but an extra blank.
    QTest::newRow("an empty argument stays visible") << QStringList{"", "x"} << " \"\" x";
    QTest::newRow("UTF-8") << QStringList{"线路"} << " 线路";
}

void ProcessTableTest::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, tail);
    ChildPrograms children(HELPER_PATH);
    QProcess* child = children.start("svchost.exe", arguments);
    QVERIFY(child);
    ProcProcessTable table;
    // The line begins with the full path the child was started from, not the bare program name.
    QCOMPARE(table.commandLine(child->processId()), children.path("svchost.exe") + tail);
}

void ProcessTableTest::endedProcessHasNoCommandLine() {
    ChildPrograms children(HELPER_PATH);
    QProcess* child = children.start("svchost.exe", {"-k", "netsvcs"});
    QVERIFY(child);
    const qint64 pid = child->processId();
    child->kill();
    // Waiting also reaps the child. Until then it would remain as a zombie with an entry under
    // /proc.
    QVERIFY(child->waitForFinished(10000));
    ProcProcessTable table;
    QCOMPARE(table.commandLine(pid), QString());
    // Zero and negative numbers name no single process and must give the empty text too.
    QCOMPARE(table.commandLine(0), QString());
    QCOMPARE(table.commandLine(-5), QString());
}

void ProcessTableTest::terminateLeavesTheProcessRunning() {
    ChildPrograms children(HELPER_PATH);
    QProcess* child = children.start("svchost.exe", {"-k", "netsvcs"});
    QVERIFY(child);
    const qint64 pid = child->processId();
    ProcProcessTable table;

    QVERIFY(!table.terminate(pid));
    QVERIFY(!table.terminate(pid)); // and again

    // The pause gives a signal still on its way time to land; a false result means that the child
    // has not ended within 200 ms.
    QVERIFY(!child->waitForFinished(200));
    QCOMPARE(child->state(), QProcess::Running);
    // Still listed, under its name, with its command line.
    const QList<ProcessEntry> processes = table.snapshot();
    QVERIFY(std::any_of(processes.begin(), processes.end(), [pid](const auto& p) {
        return p.pid == pid && p.executable == "svchost.exe";
    }));
    QCOMPARE(table.commandLine(pid), children.path("svchost.exe") + " -k netsvcs");
}

void ProcessTableTest::terminateRefusesGroupsAndTheFirstProcess_data() {
    QTest::addColumn<qint64>("pid");
    QTest::newRow("0: own process group") << qint64(0);
    QTest::newRow("-1: every process") << qint64(-1);
    QTest::newRow("1: the first process") << qint64(1);
}

// The return value is all that is checked here. For 0 a signal that did go out would reach this
// test program as well, since it belongs to its own process group.
void ProcessTableTest::terminateRefusesGroupsAndTheFirstProcess() {
    QFETCH(qint64, pid);
    ProcProcessTable table;
    QVERIFY(!table.terminate(pid));
}

QTEST_GUILESS_MAIN(ProcessTableTest)
#include "tst_process_table.moc"
