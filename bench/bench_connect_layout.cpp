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
#include "platform/linux/linux_dialup.h"
#include "platform/linux/opencc_traditional.h"
#include "support/connection_fixture.h"
#include "support/own_netns.h"
#include "support/refserver_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool pptp = argc > 2 && QLatin1String(argv[2]) == QLatin1String("pptp");

    if (const QString skip = test::enterDialNamespace(); !skip.isEmpty()) {
        std::fprintf(stderr, "bench_connect_layout: %s\n", qPrintable(skip));
        return 2;
    }
    const SettingsResult loaded = loadSettingsFile(refServerConfig());
    if (!loaded.settings) {
        std::fprintf(stderr, "bench_connect_layout: %s\n", qPrintable(loaded.error));
        return 1;
    }
    RefServerProcess server({QStringLiteral("--gateway-port"), QStringLiteral("1701")});
    if (!server.start()) {
        std::fprintf(stderr, "bench_connect_layout: the reference service did not start:\n%s\n",
                     server.output().constData());
        return 1;
    }
    int status = 0;
    server.control(
        "POST", QStringLiteral("/scenario"),
        {{"accounts",
          QJsonArray{QJsonObject{{"user", Account}, {"password", AccountPassword}, {"days", 30}}}},
         {"lines", QJsonArray{QJsonObject{{"area", "测试"},
                                          {"areaEn", "Test"},
                                          {"name", "line 1"},
                                          {"address", LineAddress},
                                          {"mark", "1"},
                                          {"answer", "own"}}}}},
        &status);
    if (status != 200) {
        std::fprintf(stderr, "bench_connect_layout: the scenario was refused (%d)\n", status);
        return 1;
    }

    QTemporaryDir folder;
    const std::unique_ptr<LinuxDialup> dialup = makeTunnelLinuxDialup(
        folder.filePath(QStringLiteral("phonebook")), folder.filePath(QStringLiteral("keys")));
    OpenccTraditional converter;
    test::ConnectionFixture f(loaded.settings->protocol, converter, *dialup);
    f.addLine(QStringLiteral("line 1"), LineAddress, QStringLiteral("1"));
    f.selectLine(0);
    f.views.rb_pptp->setChecked(pptp);
    f.views.rb_lp2p->setChecked(!pptp);
    f.account = {Account, AccountPassword, QStringLiteral("30 days left")};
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
