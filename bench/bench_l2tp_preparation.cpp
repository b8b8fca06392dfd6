// The L2TP preparation as a first mode-two connect runs it, with the real pumped waits, the real
// process walk and a real shared service host (a child process named "svchost.exe" with
// "-k netsvcs"), and the machine's service manager (systemd over the system bus, where there is
// one: the six services do not exist on Linux, so nothing is started). A 10 ms heartbeat timer
// on the user-interface thread measures the longest stall while it runs.
//
//   bench_l2tp_preparation [runs]
#include "platform/linux/registry/file_registry.h"
#include "platform/linux/system/proc_process_table.h"
#include "platform/linux/system/systemd_service_control.h"
#include "platform/linux/text/opencc_traditional.h"
#include "support/language.h"
#include "support/registry_store.h"
#include "ui_heartbeat.h"
#include "vpn/l2tp_preparation.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace vantor;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;

    QTemporaryDir folder;
    const QString host = folder.filePath("svchost.exe");
    if (!QFile::copy(RUN_UNTIL_KILLED_PATH, host)) {
        std::fprintf(stderr, "cannot copy the helper program\n");
        return 1;
    }
    QFile::setPermissions(host, QFile::ReadOwner | QFile::ExeOwner);

    QDir().mkpath(folder.filePath("registry"));
    FileRegistry registry(folder.filePath("registry"));
    ProcProcessTable processes;
    SystemdServiceControl services;
    OpenccTraditional traditional;
    Language language(traditional);
    QLabel statuslabel;
    L2tpPreparation preparation(
        registry, processes, services, language,
        {[](L2tpPrompts::Icon, const QString&) {}, [](const QString&) { return true; },
         [&statuslabel](const QString& text) { statuslabel.setText(text); }});

    std::printf("runs %d, system bus with systemd: %s\n", runs,
                services.reachable() ? "yes" : "no");
    for (int run = 1; run <= runs; ++run) {
        QProcess child;
        child.start(host, {"-k", "netsvcs"});
        if (!child.waitForStarted(10000)) {
            std::fprintf(stderr, "cannot start the service host\n");
            return 1;
        }
        registry.setValue(RegistryRoot::LocalMachine, L2tpPreparation::parametersKey(),
                          "ProhibitIpSec", RegistryValue::dword(0));

        // The walk alone, as the preparation does it before its waits.
        QElapsedTimer walk;
        walk.start();
        const QList<ProcessEntry> snapshot = processes.snapshot();
        for (const ProcessEntry& p : snapshot)
            if (p.executable == QLatin1String("svchost.exe"))
                processes.commandLine(p.pid);
        const double walkMs = double(walk.nsecsElapsed()) / 1e6;

        bench::UiHeartbeat heartbeat;
        heartbeat.start();
        const L2tpReadiness readiness = preparation.checkReadiness();
        heartbeat.stop();
        // Its end was already seen by the event loop of the waits.
        const bool ended = child.state() == QProcess::NotRunning || child.waitForFinished(10000);

        std::printf(
            "run %d: %s, host ended %s, %d processes walked in %.2f ms, preparation "
            "%.0f ms, %d heartbeats, longest interval between heartbeats %.1f ms "
            "(stall over the 10 ms period %.1f ms; of the interval %.1f ms on a CPU, %.1f ms "
            "waiting for one), ending %.0f ms into the run\n",
            run, readiness == L2tpReadiness::Ready ? "ready" : "PPTP", ended ? "yes" : "no",
            int(snapshot.size()), walkMs, heartbeat.elapsedMs(), heartbeat.ticks(),
            heartbeat.longestIntervalMs(), heartbeat.stallMs(), heartbeat.longestOnCpuMs(),
            heartbeat.longestWaitingForCpuMs(), heartbeat.longestEndMs());
    }
    return 0;
}
