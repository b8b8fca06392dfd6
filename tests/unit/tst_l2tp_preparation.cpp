// The L2TP preparation: the readiness check over the machine's hive, the shared service host
// found among real child processes and asked to end (which the process table refuses: it stays
// running), the six start requests with their waits, the hidden command, the fallback to mode one
// when the dial-up parameters cannot be opened, and a run over the program's own layers.
#include "platform/linux/registry/file_registry.h"
#include "platform/linux/system/inert_service_control.h"
#include "platform/linux/system/proc_process_table.h"
#include "platform/linux/text/opencc_traditional.h"
#include "support/child_programs.h"
#include "support/language.h"
#include "support/recording_service_control.h"
#include "support/registry_store.h"
#include "vpn/l2tp_preparation.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

using namespace vantor;
using vantor::test::RecordingServiceControl;

namespace {

enum class Stored { Missing, Zero, One, Text, NoKey };

const QList<int> fullWaits = {1000, 1000, 1000, 1000, 1000, 1000, 10000};

QStringList startRequests() {
    QStringList requests;
    for (const QString& service : L2tpPreparation::services())
        requests << "start " + service << "start " + service;
    return requests;
}

struct Box {
    L2tpPrompts::Icon icon;
    QString text;
};

// The parent of a process, from /proc; 0 when it cannot be read.
qint64 parentOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

// The machine's processes through the real table, as far as they are this test's children (tests
// running beside it start hosts of the same name), with every id the preparation asks to end
// recorded before the real table answers.
class OwnChildren final : public ProcessTable {
public:
    QList<ProcessEntry> snapshot() override {
        QList<ProcessEntry> own;
        for (const ProcessEntry& process : machine.snapshot())
            if (parentOf(process.pid) == QCoreApplication::applicationPid())
                own << process;
        return own;
    }
    QString commandLine(qint64 pid) override { return machine.commandLine(pid); }
    bool terminate(qint64 pid) override {
        terminated << pid;
        return machine.terminate(pid);
    }

    ProcProcessTable machine;
    QList<qint64> terminated;
};

// The layers a preparation runs over.
enum class Layers {
    // This test's children, with the ends asked for recorded, and a recording service manager.
    Recording,
    // The program's own: every process of the machine and the inert service manager.
    Program,
};

// A preparation over a registry in a temporary folder, the real processes, a recording service
// manager (every listed service exists, stopped) or the program's layers, and recorded boxes and
// waits.
struct Preparation {
    QTemporaryDir folder;
    FileRegistry registry{folder.path()};
    OwnChildren processes;
    RecordingServiceControl services;
    ProcProcessTable machineProcesses;
    InertServiceControl inertServices;
    OpenccTraditional traditional;
    Language language{traditional};
    QLabel statuslabel;
    QList<Box> boxes;
    QList<bool> answers; // for questions; Yes once empty
    QStringList questions;
    QList<int> waits;
    std::function<void()> duringWait; // run inside the first wait
    L2tpPreparation preparation;

    explicit Preparation(Layers layers = Layers::Recording)
        : preparation(
              registry,
              layers == Layers::Program ? static_cast<ProcessTable&>(machineProcesses) : processes,
              layers == Layers::Program ? static_cast<ServiceControl&>(inertServices) : services,
              language, prompts()) {
        for (const QString& service : L2tpPreparation::services())
            services.states[service] = ServiceState::Stopped;
        preparation.setWait([this](int ms) {
            waits << ms;
            if (duringWait) {
                auto run = std::move(duringWait);
                duringWait = nullptr;
                run();
            }
            return true;
        });
    }

    L2tpPrompts prompts() {
        return {[this](L2tpPrompts::Icon icon, const QString& text) {
                    boxes.append({icon, text});
                },
                [this](const QString& text) {
                    questions << text;
                    return answers.isEmpty() ? true : answers.takeFirst();
                },
                // The status line as the main window shows it: red.
                [this](const QString& text) {
                    QPalette palette = statuslabel.palette();
                    palette.setColor(QPalette::WindowText, Qt::red);
                    statuslabel.setPalette(palette);
                    statuslabel.setText(text);
                }};
    }

    void store(Stored stored) {
        const QString key = L2tpPreparation::parametersKey();
        switch (stored) {
        case Stored::NoKey:
            registry.deleteKey(RegistryRoot::LocalMachine, key);
            return;
        case Stored::Missing:
            QVERIFY(registry.createKey(RegistryRoot::LocalMachine, key));
            return;
        case Stored::Zero:
        case Stored::One:
            QVERIFY(registry.createKey(RegistryRoot::LocalMachine, key));
            registry.setValue(RegistryRoot::LocalMachine, key, "ProhibitIpSec",
                              RegistryValue::dword(stored == Stored::One ? 1 : 0));
            return;
        case Stored::Text:
            QVERIFY(registry.createKey(RegistryRoot::LocalMachine, key));
            registry.setValue(RegistryRoot::LocalMachine, key, "ProhibitIpSec",
                              RegistryValue::string("1"));
            return;
        }
    }

    std::optional<RegistryValue> value() const {
        return registry.value(RegistryRoot::LocalMachine, L2tpPreparation::parametersKey(),
                              "prohibitipsec");
    }
};

// Whether the child still runs a little after the preparation; an end asked for and carried out
// would have ended it by then.
bool stillRunning(QProcess* child) {
    return !child->waitForFinished(200) && child->state() == QProcess::Running;
}

} // namespace

class L2tpPreparationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sharedHostIsFound_data();
    void sharedHostIsFound();
    void readiness_data();
    void readiness();
    void noticePerLanguage_data();
    void noticePerLanguage();
    void parametersUnreachableFallsBackToModeOne_data();
    void parametersUnreachableFallsBackToModeOne();
    void hiddenCommand_data();
    void hiddenCommand();
    void noSecondPreparationInsideTheWaits();
    void programLayersLeaveTheHostRunning_data();
    void programLayersLeaveTheHostRunning();
};

void L2tpPreparationTest::sharedHostIsFound_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("found");
    QTest::newRow("svchost.exe -k netsvcs")
        << "svchost.exe" << QStringList{"-k", "netsvcs"} << true;
    QTest::newRow("a longer group name starting with netsvc")
        << "svchost.exe" << QStringList{"-k", "netsvcsplus", "-p"} << true;
    QTest::newRow("program name in another case")
        << "SvcHost.EXE" << QStringList{"-k", "netsvcs"} << true;
    QTest::newRow("another group: not the shared host")
        << "svchost.exe" << QStringList{"-k", "LocalService"} << false;
    QTest::newRow("another program with that command line")
        << "svchost.exe.bak" << QStringList{"-k", "netsvcs"} << false;
    QTest::newRow("group split over two arguments differently")
        << "svchost.exe" << QStringList{"-knetsvcs"} << false;
}

void L2tpPreparationTest::sharedHostIsFound() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, found);
    ChildPrograms children(HELPER_PATH);
    QProcess* child = children.start(program, arguments);
    QVERIFY(child);
    // A bystander that must survive every case.
    QProcess* bystander = children.start("svchost.exe", {"-k", "LocalServiceNetworkRestricted"});
    QVERIFY(bystander);
    Preparation p;
    p.store(Stored::Missing);

    p.preparation.prepare();

    QCOMPARE(p.value(), RegistryValue::dword(1));
    QVERIFY(p.boxes.isEmpty()); // the preparation itself says nothing
    // Asked to end when found, but never ended.
    QVERIFY(stillRunning(child));
    if (found) {
        QCOMPARE(p.processes.terminated, QList<qint64>{child->processId()});
        QCOMPARE(p.services.requests, startRequests());
        QCOMPARE(p.waits, fullWaits);
    } else {
        QVERIFY(p.processes.terminated.isEmpty());
        QVERIFY(p.services.requests.isEmpty());
        QVERIFY(p.waits.isEmpty());
    }
    QCOMPARE(bystander->state(), QProcess::Running);
}

void L2tpPreparationTest::readiness_data() {
    QTest::addColumn<Stored>("stored");
    QTest::addColumn<bool>("prepared");
    QTest::newRow("value 1: no message, no wait") << Stored::One << false;
    QTest::newRow("value 0: rewritten, prepared") << Stored::Zero << true;
    QTest::newRow("value missing: written, prepared") << Stored::Missing << true;
    QTest::newRow("value of another type: rewritten, prepared") << Stored::Text << true;
}

void L2tpPreparationTest::readiness() {
    QFETCH(Stored, stored);
    QFETCH(bool, prepared);
    ChildPrograms children(HELPER_PATH);
    QProcess* host = children.start("svchost.exe", {"-k", "netsvcs"});
    QVERIFY(host);
    Preparation p;
    p.store(stored);
    p.statuslabel.setText("idle");
    const QColor colourBefore = p.statuslabel.palette().color(QPalette::WindowText);

    QCOMPARE(p.preparation.checkReadiness(), L2tpReadiness::Ready);

    QCOMPARE(p.value(), RegistryValue::dword(1));
    if (prepared) {
        QCOMPARE(p.boxes.size(), 1);
        QCOMPARE(p.boxes.first().icon, L2tpPrompts::Icon::None);
        QCOMPARE(p.statuslabel.text(), QStringLiteral("正在进行L2TP设置，请稍等10秒左右......"));
        QCOMPARE(p.statuslabel.palette().color(QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(p.processes.terminated, QList<qint64>{host->processId()});
        QVERIFY(stillRunning(host));
        QCOMPARE(p.waits, fullWaits);
        QCOMPARE(p.services.requests, startRequests());
    } else {
        QVERIFY(p.boxes.isEmpty());
        QCOMPARE(p.statuslabel.text(), QStringLiteral("idle"));
        QCOMPARE(p.statuslabel.palette().color(QPalette::WindowText), colourBefore);
        QVERIFY(p.waits.isEmpty());
        QVERIFY(p.services.requests.isEmpty());
        QVERIFY(p.processes.terminated.isEmpty());
        QCOMPARE(host->state(), QProcess::Running);
    }
}

void L2tpPreparationTest::noticePerLanguage_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("status");
    const QString simplified =
        "1、此台电脑是第一次使用L2TP模式，点击确定后将自动进行必要的参数设置，请稍等10秒左右"
        "\r\n\r\n2、如果导致您的网络断线或无法成功连接，请重新启动电脑再试";
    QTest::newRow("before any switch")
        << Language::Initial << simplified << "正在进行L2TP设置，请稍等10秒左右......";
    QTest::newRow("English") << Language::English
                             << "1、Setting L2TP parameters, please wait for 10 seconds\r\n\r\n"
                                "2、If there is a special problem, please restart your computer"
                             << "Setting L2TP parameters, please wait for 10 seconds...";
    // From `opencc -c s2t`, line by line.
    QTest::newRow("Traditional")
        << Language::Traditional
        << "1、此臺電腦是第一次使用L2TP模式，點擊確定後將自動進行必要的參數設置，請稍等10秒左右"
           "\r\n\r\n2、如果導致您的網絡斷線或無法成功連接，請重新啓動電腦再試"
        << "正在進行L2TP設置，請稍等10秒左右......";
}

void L2tpPreparationTest::noticePerLanguage() {
    QFETCH(int, language);
    QFETCH(QString, notice);
    QFETCH(QString, status);
    Preparation p;
    p.language.setIndex(language);
    p.store(Stored::Zero);
    QCOMPARE(p.preparation.checkReadiness(), L2tpReadiness::Ready);
    QCOMPARE(p.boxes.size(), 1);
    QCOMPARE(p.boxes.first().text, notice);
    QCOMPARE(p.statuslabel.text(), status);
    // No shared host running: no process or service is touched and there is no wait.
    QVERIFY(p.processes.terminated.isEmpty());
    QVERIFY(p.services.requests.isEmpty());
    QVERIFY(p.waits.isEmpty());
}

void L2tpPreparationTest::parametersUnreachableFallsBackToModeOne_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("Simplified") << Language::Simplified << "系统出错，不支持L2TP，将以PPTP模式连接";
    QTest::newRow("English") << Language::English
                             << "System error, does not support L2TP, will be linked with PPTP";
}

void L2tpPreparationTest::parametersUnreachableFallsBackToModeOne() {
    QFETCH(int, language);
    QFETCH(QString, text);
    ChildPrograms children(HELPER_PATH);
    QProcess* host = children.start("svchost.exe", {"-k", "netsvcs"});
    QVERIFY(host);
    Preparation p;
    p.language.setIndex(language);
    p.store(Stored::NoKey);

    QCOMPARE(p.preparation.checkReadiness(), L2tpReadiness::UsePptp);

    QCOMPARE(p.boxes.size(), 1);
    QCOMPARE(p.boxes.first().text, text);
    QVERIFY(!p.registry.keyExists(RegistryRoot::LocalMachine, L2tpPreparation::parametersKey()));
    QVERIFY(p.waits.isEmpty());
    QVERIFY(p.services.requests.isEmpty());
    QVERIFY(p.processes.terminated.isEmpty());
    QCOMPARE(host->state(), QProcess::Running);
}

void L2tpPreparationTest::hiddenCommand_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("done");
    QTest::newRow("Simplified, Yes")
        << Language::Simplified << true << "确定要强制生效L2TP的设置吗？"
        << "强制生效OK!\r\n\r\n尝试继续连接";
    QTest::newRow("Simplified, No")
        << Language::Simplified << false << "确定要强制生效L2TP的设置吗？"
        << "";
    QTest::newRow("English, Yes") << Language::English << true << "Will force L2TP settings ?"
                                  << "Have finished setting!\r\n\r\nTry to connect";
    // From `opencc -c s2t`: a wording of its own, not the Simplified one converted.
    QTest::newRow("Traditional, Yes")
        << Language::Traditional << true << "確定要強制生效L2TP的設置嗎？"
        << "強制生效完成,嘗試繼續連接";
}

void L2tpPreparationTest::hiddenCommand() {
    QFETCH(int, language);
    QFETCH(bool, answer);
    QFETCH(QString, question);
    QFETCH(QString, done);
    ChildPrograms children(HELPER_PATH);
    QProcess* host = children.start("svchost.exe", {"-k", "netsvcs"});
    QVERIFY(host);
    Preparation p;
    p.language.setIndex(language);
    p.store(Stored::One); // forced although the value is already 1
    p.answers = {answer};

    p.preparation.L2TPQ1Click();

    QCOMPARE(p.questions, QStringList{question});
    if (answer) {
        QCOMPARE(p.processes.terminated, QList<qint64>{host->processId()});
        QVERIFY(stillRunning(host));
        QCOMPARE(p.waits, fullWaits);
        QCOMPARE(p.boxes.size(), 1);
        QCOMPARE(p.boxes.first().icon, L2tpPrompts::Icon::Information);
        QCOMPARE(p.boxes.first().text, done);
    } else {
        QVERIFY(p.boxes.isEmpty());
        QVERIFY(p.waits.isEmpty());
        QVERIFY(p.processes.terminated.isEmpty());
        QCOMPARE(host->state(), QProcess::Running);
    }
}

void L2tpPreparationTest::noSecondPreparationInsideTheWaits() {
    ChildPrograms children(HELPER_PATH);
    QProcess* first = children.start("svchost.exe", {"-k", "netsvcs"});
    QVERIFY(first);
    Preparation p;
    p.store(Stored::Zero);
    QProcess* second = nullptr;
    // A click of the hidden command and a second connect while the first preparation waits.
    p.duringWait = [&] {
        second = children.start("svchost.exe", {"-k", "netsvcs"});
        QVERIFY(p.preparation.isPreparing());
        p.preparation.L2TPQ1Click();
        QCOMPARE(p.preparation.checkReadiness(), L2tpReadiness::Ready);
    };

    QCOMPARE(p.preparation.checkReadiness(), L2tpReadiness::Ready);

    // One end asked for, of the host running when the preparation looked; neither ended.
    QCOMPARE(p.processes.terminated, QList<qint64>{first->processId()});
    QVERIFY(stillRunning(first));
    QVERIFY(second);
    QCOMPARE(second->state(), QProcess::Running);
    QCOMPARE(p.waits, fullWaits);
    QCOMPARE(p.services.requests, startRequests());
    QVERIFY(!p.preparation.isPreparing());
    // Only the first-use notice: the hidden command asked nothing and announced nothing.
    QVERIFY(p.questions.isEmpty());
    QCOMPARE(p.boxes.size(), 1);
}

void L2tpPreparationTest::programLayersLeaveTheHostRunning_data() {
    QTest::addColumn<bool>("hiddenCommand");
    QTest::addColumn<Stored>("stored");
    QTest::addColumn<L2tpPrompts::Icon>("icon");
    QTest::newRow("first use") << false << Stored::Zero << L2tpPrompts::Icon::None;
    QTest::newRow("hidden command, no parameters key yet")
        << true << Stored::NoKey << L2tpPrompts::Icon::Information;
}

void L2tpPreparationTest::programLayersLeaveTheHostRunning() {
    QFETCH(bool, hiddenCommand);
    QFETCH(Stored, stored);
    QFETCH(L2tpPrompts::Icon, icon);
    ChildPrograms children(HELPER_PATH);
    QProcess* host = children.start("svchost.exe", {"-k", "netsvcs"});
    QVERIFY(host);
    Preparation p(Layers::Program);
    p.store(stored);

    if (hiddenCommand)
        p.preparation.L2TPQ1Click();
    else
        QCOMPARE(p.preparation.checkReadiness(), L2tpReadiness::Ready);

    QCOMPARE(p.value(), RegistryValue::dword(1));
    QVERIFY(stillRunning(host));
    // A shared host was found (this one, if no other runs) and the six services were asked for,
    // with every wait, although nothing was ended or started.
    QCOMPARE(p.waits, fullWaits);
    for (const QString& service : L2tpPreparation::services())
        QCOMPARE(p.inertServices.state(service), ServiceState::Unknown);
    QCOMPARE(p.boxes.size(), 1);
    QCOMPARE(p.boxes.first().icon, icon);
}

QTEST_MAIN(L2tpPreparationTest)
#include "tst_l2tp_preparation.moc"
