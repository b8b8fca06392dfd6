// How soon the main window shows the connected layout, against the reference service's line
// gateway: a click on `btn_conn`, the connection controller with its timers wired as the window
// wires them, the real dial-up layer (user-space L2TP or PPTP and PPP over a TUN interface). For
// each connect it prints
//   - link to layout: from the engine's Connected (the dial-up layer's own clock of the link, read
//     through its statistics) to the moment the connected layout is put up (target: 50 ms);
//   - click to layout: from the click to that moment.
// The moment is taken inside the layout change itself (the game combo being locked, its first
// step), so no polling interval is added to either figure.
//
// Needs root: it moves into a network namespace of its own, so the machine is never touched.
//   sudo build/bench/bench_connect_layout [runs] [l2tp|pptp]
#include "gateway_dial_setup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vantor;

namespace {

constexpr int DeadlineMs = 60000;
const QString Account = QStringLiteral("layouter");
const QString AccountPassword = QStringLiteral("layout-pass-1");
const QString LineAddress = QStringLiteral("127.0.9.21");

// Calls back when the watched control is enabled or disabled.
class EnabledWatch : public QObject {
public:
    std::function<void()> onChange;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && onChange)
            onChange();
        return false;
    }
};

// Runs the event loop until `done` holds; false at the deadline.
bool runUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(DeadlineMs, &loop, &QEventLoop::quit);
    check.start(5);
    loop.exec();
    return done();
}

void printFigure(const char* what, std::vector<double> values, const char* target) {
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("  %-22s median %7.1f ms, max %7.1f ms (n=%zu)%s\n", what,
                values[values.size() / 2], values.back(), values.size(), target);
}

} // namespace

int main(int argc, char** argv) {
    bench::offscreenUnlessTold();
    QApplication app(argc, argv);
    const auto [runs, pptp] = bench::dialBenchCommandLine(argc, argv);

    bench::GatewayDialSetup setup;
    if (const int failed =
            setup.setUp("bench_connect_layout", Account, AccountPassword, {LineAddress}, pptp))
        return failed;
    LinuxDialup* dialup = setup.dialup.get();
    test::ConnectionFixture& f = *setup.fixture;
    f.connectTimersToHandlers();
    ConnectionController* c = f.controller.get();
    QObject::connect(f.views.btn_conn, &QPushButton::clicked, c, [c] { c->btn_connClick(); });

    QElapsedTimer clock;
    double clickToLayout = -1;
    double linkToLayout = -1;
    EnabledWatch watch;
    // The connected layout locks the game combo first thing, once the record says connected.
    watch.onChange = [&] {
        if (!clock.isValid() || clickToLayout >= 0 || !f.record.connected)
            return;
        clickToLayout = double(clock.nsecsElapsed()) / 1e6;
        DialStatistics statistics;
        if (dialup->getConnectionStatistics(f.record.handle, statistics) == 0)
            linkToLayout = double(statistics.connectedMilliseconds);
    };
    f.views.com_game->installEventFilter(&watch);

    std::printf("bench_connect_layout: %d runs, %s against the line gateway\n", runs,
                pptp ? "PPTP, 128-bit MPPE" : "L2TP");
    std::vector<double> linkFigures, clickFigures;
    for (int run = 1; run <= runs; ++run) {
        clickToLayout = linkToLayout = -1;
        QTimer::singleShot(0, f.views.btn_conn, [&] {
            clock.start();
            f.views.btn_conn->click();
        });
        const bool connected = runUntil([&] { return clickToLayout >= 0 || f.idleLayout(); });
        clock.invalidate();
        if (!connected || clickToLayout < 0) {
            std::fprintf(stderr, "run %d: no connected layout: %s\n", run,
                         qPrintable(f.views.statuslabel->text()));
            return 1;
        }
        linkFigures.push_back(linkToLayout);
        clickFigures.push_back(clickToLayout);
        std::printf("run %d: link to layout %.0f ms, click to layout %.0f ms\n", run, linkToLayout,
                    clickToLayout);
        f.controller->btn_disconnClick();
        if (!runUntil([&] { return test::dialInterfaces().isEmpty(); })) {
            std::fprintf(stderr, "run %d: the TUN interface stayed after the disconnect\n", run);
            return 1;
        }
    }
    std::printf("summary (%s, %d runs; the link's own clock counts whole milliseconds):\n",
                pptp ? "PPTP" : "L2TP", runs);
    printFigure("link to layout", linkFigures, " (target < 50 ms)");
    printFigure("click to layout", clickFigures, "");
    return 0;
}
