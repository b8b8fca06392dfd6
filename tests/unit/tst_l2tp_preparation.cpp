// The L2TP preparation: the readiness check over the machine's hive, the shared service host
// found and ended among real child processes, the six start requests with their waits, the
// hidden command, and the fallback to mode one when the dial-up parameters cannot be opened.
#include "platform/linux/file_registry.h"
#include "platform/linux/opencc_traditional.h"
#include "platform/linux/proc_process_table.h"
#include "support/child_programs.h"
#include "support/language.h"
#include "support/recording_service_control.h"
#include "support/registry_store.h"
#include "vpn/l2tp_preparation.h"

#include <QApplication>
#include <QLabel>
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

// A preparation over a registry in a temporary folder, the real processes, a recording service
// manager (every listed service exists, stopped) and recorded boxes and waits.
struct Preparation {
    QTemporaryDir folder;
    FileRegistry registry{folder.path()};
    ProcProcessTable processes;
    RecordingServiceControl services;
    OpenccTraditional traditional;
    Language language{traditional};
    QLabel statuslabel;
    QList<Box> boxes;
    QList<bool> answers; // for questions; Yes once empty
    QStringList questions;
    QList<int> waits;
    std::function<void()> duringWait; // run inside the first wait
    L2tpPreparation preparation{registry, processes, services, language, prompts(), &statuslabel};

    Preparation() {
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

// Whether the child was ended by a signal within a generous time.
bool endedBySignal(QProcess* child) {
    return child->waitForFinished(10000) && child->exitStatus() == QProcess::CrashExit;
}

} // namespace

class L2tpPreparationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sharedHostIsEnded_data();
    void sharedHostIsEnded();
    void readiness_data();
    void readiness();
    void noticePerLanguage_data();
    void noticePerLanguage();
    void parametersUnreachableFallsBackToModeOne_data();
    void parametersUnreachableFallsBackToModeOne();
    void hiddenCommand_data();
    void hiddenCommand();
    void noSecondPreparationInsideTheWaits();
};

void L2tpPreparationTest::sharedHostIsEnded_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ended");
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

void L2tpPreparationTest::sharedHostIsEnded() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, ended);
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
    if (ended) {
        QVERIFY(endedBySignal(child));
        QCOMPARE(p.services.requests, startRequests());
        QCOMPARE(p.waits, fullWaits);
    } else {
        QVERIFY(!child->waitForFinished(200));
        QCOMPARE(child->state(), QProcess::Running);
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
        QVERIFY(endedBySignal(host));
        QCOMPARE(p.waits, fullWaits);
        QCOMPARE(p.services.requests, startRequests());
    } else {
        QVERIFY(p.boxes.isEmpty());
        QCOMPARE(p.statuslabel.text(), QStringLiteral("idle"));
        QCOMPARE(p.statuslabel.palette().color(QPalette::WindowText), colourBefore);
        QVERIFY(p.waits.isEmpty());
        QVERIFY(p.services.requests.isEmpty());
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
    // No shared host running: no service is touched and there is no wait.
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
        QVERIFY(endedBySignal(host));
        QCOMPARE(p.waits, fullWaits);
        QCOMPARE(p.boxes.size(), 1);
        QCOMPARE(p.boxes.first().icon, L2tpPrompts::Icon::Information);
        QCOMPARE(p.boxes.first().text, done);
    } else {
        QVERIFY(p.boxes.isEmpty());
        QVERIFY(p.waits.isEmpty());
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

    QVERIFY(endedBySignal(first));
    QVERIFY(second);
    QCOMPARE(second->state(), QProcess::Running);
    QCOMPARE(p.waits, fullWaits);
    QCOMPARE(p.services.requests, startRequests());
    QVERIFY(!p.preparation.isPreparing());
    // Only the first-use notice: the hidden command asked nothing and announced nothing.
    QVERIFY(p.questions.isEmpty());
    QCOMPARE(p.boxes.size(), 1);
}

QTEST_MAIN(L2tpPreparationTest)
#include "tst_l2tp_preparation.moc"
