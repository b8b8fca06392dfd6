// The connection as the main window runs it, against the reference service's line gateway: the
// connection controller with its timers wired as the window wires them, on the real dial-up
// layer (user-space L2TP or PPTP and PPP, a TUN interface). It measures
//   - the time from a click on `btn_conn` to the link being up (the dial notification) and to
//     the connected layout (put up as the link's notice reaches the monitor, see also
//     bench_connect_layout);
//   - the time from an automatic-change tick to the connected layout on the next line (the
//     rotation's own waits, 3 s, included);
// and, during each connect, rotation and disconnect, the longest stall of the user-interface
// thread seen by a 10 ms heartbeat. The L2TP preparation's stall is measured by
// bench_l2tp_preparation.
//
// Needs root: it moves into a network namespace of its own, so the machine is never touched.
//   sudo build/bench/bench_connection [runs] [l2tp|pptp]
#include "gateway_dial_setup.h"
#include "ui_heartbeat.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <net/if.h>
#include <vector>

using namespace vantor;

namespace {

constexpr int DeadlineMs = 60000;
constexpr int PollMs = 2;
const QString Account = QStringLiteral("bencher");
const QString AccountPassword = QStringLiteral("bench-pass-1");
const QStringList LineAddresses = {"127.0.9.1", "127.0.9.2", "127.0.9.3", "127.0.9.4"};

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Runs the event loop until `done` holds (checked every few ms); false at the deadline.
bool runUntil(const std::function<bool()>& done, int deadlineMs = DeadlineMs) {
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    bool reached = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) {
            reached = true;
            loop.quit();
        }
    });
    QTimer::singleShot(deadlineMs, &loop, &QEventLoop::quit);
    poll.start(PollMs);
    loop.exec();
    return reached;
}

struct Figures {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    void print(const char* what) const {
        if (values.empty())
            return;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto p90 =
            sorted[std::size_t(std::max(0.0, std::ceil(0.9 * double(sorted.size())) - 1))];
        std::printf("  %-38s median %8.1f ms, p90 %8.1f ms, max %8.1f ms (n=%zu)\n", what,
                    sorted[sorted.size() / 2], p90, sorted.back(), sorted.size());
    }
};

// The timers and buttons call the controller as the main window's wiring does.
void wire(test::ConnectionFixture& f) {
    ConnectionController* c = f.controller.get();
    QObject::connect(f.views.btn_conn, &QPushButton::clicked, c, [c] { c->btn_connClick(); });
    QObject::connect(f.views.btn_disconn, &QPushButton::clicked, c, [c] { c->btn_disconnClick(); });
    c->runHandlersOnTicks();
}

// What the service's line gateways say of their calls, for a run that failed.
QByteArray gatewayState(const RefServerProcess& server) {
    return QJsonDocument(server.control("GET", QStringLiteral("/gateway")))
        .toJson(QJsonDocument::Compact);
}

// The longest stall, when it ended, and what it was made of.
QString stallText(const bench::UiHeartbeat& heartbeat) {
    return QStringLiteral("%1 ms (%2 ms in; of the interval %3 ms on a CPU, %4 ms waiting for one)")
        .arg(heartbeat.stallMs(), 0, 'f', 1)
        .arg(heartbeat.longestEndMs(), 0, 'f', 0)
        .arg(heartbeat.longestOnCpuMs(), 0, 'f', 1)
        .arg(heartbeat.longestWaitingForCpuMs(), 0, 'f', 1);
}

// Whether a TUN interface of the dial-up layer exists in this namespace. Asked of the kernel
// directly: running `ip` here would itself stall the thread being measured.
bool dialInterfacePresent() {
    struct if_nameindex* names = ::if_nameindex();
    if (!names)
        return false;
    bool present = false;
    for (const struct if_nameindex* n = names; n->if_index != 0 && n->if_name; ++n)
        present = present || std::strncmp(n->if_name, "vantor", 6) == 0;
    ::if_freenameindex(names);
    return present;
}

bool connectedLayout(const test::ConnectionFixture& f) {
    return f.record.connected && !f.views.dialupstatus->isActive();
}

// The dial ended without a link: the monitor gave up.
bool failedDial(const test::ConnectionFixture& f) {
    return !f.record.connected && !f.views.dialupstatus->isActive() && f.idleLayout();
}

} // namespace

int main(int argc, char** argv) {
    bench::offscreenUnlessTold();
    QApplication app(argc, argv);
    const auto [runs, pptp] = bench::dialBenchCommandLine(argc, argv);

    bench::GatewayDialSetup setup;
    if (const int failed =
            setup.setUp("bench_connection", Account, AccountPassword, LineAddresses, pptp))
        return failed;
    const RefServerProcess& server = setup.server;
    test::ConnectionFixture& f = *setup.fixture;
    wire(f);

    std::printf("bench_connection: %d runs, %s (mode %s) against the line gateway; load average "
                "%s\n",
                runs, pptp ? "PPTP, 128-bit MPPE" : "L2TP", pptp ? "one" : "two",
                qPrintable(loadAverage()));

    Figures handler, linkUp, layout, connectStall, disconnectStall, rotation, rotationStall;
    bench::UiHeartbeat heartbeat;
    QElapsedTimer clock;
    for (int run = 1; run <= runs; ++run) {
        // Connect: a click on btn_conn, as the user gives it.
        f.selectLine((run - 1) % int(LineAddresses.size()));
        double linkUpMs = -1;
        double handlerMs = 0; // the click's handler: the sequence up to the started dial
        heartbeat.start();
        QTimer::singleShot(0, f.views.btn_conn, [&] {
            clock.start();
            f.views.btn_conn->click();
            handlerMs = double(clock.nsecsElapsed()) / 1e6;
        });
        const bool connected = runUntil([&] {
            if (linkUpMs < 0 && clock.isValid() &&
                f.controller->linkState().value() == ras::RASCS_Connected)
                linkUpMs = double(clock.nsecsElapsed()) / 1e6;
            return connectedLayout(f) || (clock.isValid() && failedDial(f));
        });
        heartbeat.stop();
        const double layoutMs = double(clock.nsecsElapsed()) / 1e6;
        clock.invalidate();
        if (!connected || !f.record.connected) {
            std::fprintf(stderr, "run %d: the connect did not succeed: %s\nline gateways: %s\n",
                         run, qPrintable(f.views.statuslabel->text()),
                         gatewayState(server).constData());
            return 1;
        }
        linkUp.add(linkUpMs);
        layout.add(layoutMs);
        handler.add(handlerMs);
        connectStall.add(heartbeat.stallMs());
        std::printf("run %d connect: handler %.1f ms, link up %.0f ms, connected layout %.0f ms, "
                    "longest stall %s\n",
                    run, handlerMs, linkUpMs, layoutMs, qPrintable(stallText(heartbeat)));

        // Rotation: one tick of the automatic change, to the connected layout on the next line.
        f.runtime.aclcheck = QStringLiteral("2");
        f.runtime.acltime = QStringLiteral("30");
        const QString before = f.views.IPAddrTxt->currentText();
        bool wentDown = false;
        heartbeat.start();
        clock.start();
        QTimer::singleShot(0, f.controller.get(), [&] { f.controller->autochangelineTimer(); });
        const bool rotated = runUntil([&] {
            wentDown = wentDown || !f.record.connected;
            return wentDown && connectedLayout(f) && f.views.IPAddrTxt->currentText() != before;
        });
        heartbeat.stop();
        const double rotationMs = double(clock.nsecsElapsed()) / 1e6;
        f.runtime.aclcheck = QStringLiteral("1");
        if (!rotated) {
            std::fprintf(stderr, "run %d: the rotation did not connect: %s\nline gateways: %s\n",
                         run, qPrintable(f.views.statuslabel->text()),
                         gatewayState(server).constData());
            return 1;
        }
        rotation.add(rotationMs);
        rotationStall.add(heartbeat.stallMs());
        std::printf("run %d rotation %s -> %s: connected layout %.0f ms, longest stall %s\n", run,
                    qPrintable(before), qPrintable(f.views.IPAddrTxt->currentText()), rotationMs,
                    qPrintable(stallText(heartbeat)));

        // Disconnect: a click on btn_disconn, until the TUN interface is gone.
        heartbeat.start();
        QTimer::singleShot(0, f.views.btn_disconn, [&] { f.views.btn_disconn->click(); });
        const bool idle = runUntil([&] { return f.idleLayout() && !dialInterfacePresent(); });
        heartbeat.stop();
        if (!idle) {
            std::fprintf(stderr, "run %d: the disconnect did not end in idle\n", run);
            return 1;
        }
        disconnectStall.add(heartbeat.stallMs());
        std::printf("run %d disconnect: longest stall %s\n", run, qPrintable(stallText(heartbeat)));
    }

    std::printf("summary (%s, %d runs; load average now %s; stalls are the longest interval "
                "between 10 ms heartbeats minus 10 ms):\n",
                pptp ? "PPTP" : "L2TP", runs, qPrintable(loadAverage()));
    handler.print("btn_conn handler (sequence to the dial)");
    linkUp.print("btn_conn to link up");
    layout.print("btn_conn to connected layout");
    connectStall.print("stall during a connect");
    rotation.print("rotation tick to connected layout");
    rotationStall.print("stall during a rotation");
    disconnectStall.print("stall during a disconnect");
    return 0;
}
