// The batch test against hosts in network namespaces that answer after chosen delays (root).
//
//   bench_probe accuracy [--hosts 50] [--passes 3] [--verbose]
//       Hosts answering after 10 to 300 ms. fping measures each host first; then the batch test
//       runs (default settings) until every line has a delay (the first full pass) and on for
//       the given number of passes. Prints the mean and largest absolute difference between the
//       shown delay and fping's round trip x 0.9, and the time of the first full pass.
//       --verbose also lists every host.
//   bench_probe stall [--lines 1000] [--seconds 60]
//       The batch test over LINES lines (spread over 50 answering hosts and one that never
//       answers) with the tree shown in an (offscreen) view, while a 10 ms heartbeat timer runs
//       on the user-interface thread. Prints the longest gap between heartbeats beyond 10 ms.

#include "catalogue/batch_test.h"
#include "catalogue/line_tree_model.h"
#include "platform/linux/network/icmp_socket_echo.h"
#include "support/netns_lab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace vantor;
using test::NetnsLab;

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

// Hosts over namespaces of ten addresses each, answering after `delays` in order.
QStringList buildHosts(NetnsLab& lab, const QList<int>& delays) {
    QStringList hosts;
    for (qsizetype from = 0; from < delays.size(); from += 10) {
        const QStringList added = lab.addNamespace(delays.mid(from, 10));
        if (added.isEmpty()) {
            std::fprintf(stderr, "lab: %s\n", qPrintable(lab.error()));
            return {};
        }
        hosts += added;
    }
    return hosts;
}

// fping's mean round trip per host in ms (5 echoes of 56 bytes each).
QHash<QString, double> fpingRtts(const QStringList& hosts) {
    QProcess fping;
    fping.start(QStringLiteral("fping"),
                QStringList{"-C", "5", "-q", "-p", "100", "-t", "2000", "-b", "56"} + hosts);
    fping.waitForFinished(120000);
    QHash<QString, double> rtts;
    static const QRegularExpression line(QStringLiteral("^(\\S+)\\s*:\\s*(.*)$"));
    for (const QString& text : QString::fromUtf8(fping.readAllStandardError()).split(u'\n')) {
        const QRegularExpressionMatch match = line.match(text.trimmed());
        if (!match.hasMatch())
            continue;
        double sum = 0;
        int count = 0;
        for (const QString& value : match.captured(2).split(u' ', Qt::SkipEmptyParts)) {
            bool ok = false;
            const double ms = value.toDouble(&ok);
            if (ok) {
                sum += ms;
                ++count;
            }
        }
        if (count)
            rtts.insert(match.captured(1), sum / count);
    }
    return rtts;
}

QList<ps> linesTo(const QStringList& hosts, int count) {
    QList<ps> lines;
    for (int i = 0; i < count; ++i) {
        ps line;
        line.ip = hosts.at(i % hosts.size());
        line.name = QStringLiteral("line %1").arg(i, 4, 10, QLatin1Char('0'));
        lines << line;
    }
    return lines;
}

int accuracy(const QStringList& args) {
    const int hostCount = option(args, QStringLiteral("--hosts"), 50);
    const int passes = option(args, QStringLiteral("--passes"), 3);
    QList<int> delays;
    for (int i = 0; i < hostCount; ++i)
        delays << 10 + int(std::lround(290.0 * i / std::max(1, hostCount - 1)));
    NetnsLab lab(QStringLiteral(RESPONDER_PATH));
    const QStringList hosts = buildHosts(lab, delays);
    if (hosts.isEmpty())
        return 1;
    const QHash<QString, double> reference = fpingRtts(hosts);
    if (reference.size() != hosts.size()) {
        std::fprintf(stderr, "fping measured %lld of %lld hosts\n",
                     static_cast<long long>(reference.size()),
                     static_cast<long long>(hosts.size()));
        return 1;
    }

    IcmpSocketEcho echo;
    LineTreeModel model;
    model.setRecords(linesTo(hosts, int(hosts.size())));
    BatchTest batch(model, echo);
    int applied = 0;
    double firstPassSeconds = -1;
    QElapsedTimer clock;
    auto measuredAll = [&] {
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.record(row).delay == unmeasuredDelay())
                return false;
        return true;
    };
    QEventLoop loop;
    QObject::connect(&batch, &BatchTest::probeApplied, [&] {
        ++applied;
        if (firstPassSeconds < 0 && measuredAll())
            firstPassSeconds = double(clock.nsecsElapsed()) / 1e9;
        if (applied >= passes * int(hosts.size()))
            loop.quit();
    });
    clock.start();
    batch.start();
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    batch.stop();

    double sum = 0, worst = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const ps& line = model.record(row);
        const double error = std::abs(line.delay.toDouble() - reference.value(line.ip) * 0.9);
        sum += error;
        worst = std::max(worst, error);
        if (args.contains(QStringLiteral("--verbose")))
            std::printf("%s fping_rtt_ms=%.2f shown=%s\n", qPrintable(line.ip),
                        reference.value(line.ip), qPrintable(line.delay));
    }
    std::printf("hosts=%lld delays=10..300ms probes=%d mean_abs_error_ms=%.2f "
                "max_abs_error_ms=%.2f first_full_pass_s=%.2f pace_bound_pass_s=%.2f\n",
                static_cast<long long>(hosts.size()), applied, sum / model.rowCount(), worst,
                firstPassSeconds, 0.05 * double(hosts.size()));
    return 0;
}

int stall(const QStringList& args) {
    const int lineCount = option(args, QStringLiteral("--lines"), 1000);
    const int seconds = option(args, QStringLiteral("--seconds"), 60);
    QList<int> delays;
    for (int i = 0; i < 50; ++i)
        delays << 10 + i * 290 / 49;
    NetnsLab lab(QStringLiteral(RESPONDER_PATH));
    QStringList hosts = buildHosts(lab, delays);
    const QStringList silent = lab.addNamespace({NetnsLab::Silent});
    if (hosts.isEmpty() || silent.isEmpty())
        return 1;
    hosts += silent;

    IcmpSocketEcho echo;
    LineTreeModel model;
    model.setRecords(linesTo(hosts, lineCount));
    QTreeView view;
    view.setModel(&model);
    view.setRootIsDecorated(false);
    view.setUniformRowHeights(true);
    view.header()->setSortIndicatorShown(true);
    view.resize(400, 600);
    view.show();
    BatchTest batch(model, echo);
    int applied = 0;
    QObject::connect(&batch, &BatchTest::probeApplied, [&] { ++applied; });

    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    int over50 = 0, beats = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(10);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 gap = now - last - 10000000;
        last = now;
        ++beats;
        longest = std::max(longest, gap);
        if (gap > 50000000)
            ++over50;
    });
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    clock.start();
    heartbeat.start();
    batch.start();
    loop.exec();
    batch.stop();
    heartbeat.stop();
    std::printf("lines=%d seconds=%d probes_applied=%d heartbeats=%d longest_stall_ms=%.2f "
                "stalls_over_50ms=%d queued_at_end=%d threads=%d\n",
                lineCount, seconds, applied, beats, double(longest) / 1e6, over50,
                batch.queuedTasks(), batch.poolThreads());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString reason = NetnsLab::unavailableReason();
    if (!reason.isEmpty()) {
        std::fprintf(stderr, "bench_probe: %s\n", qPrintable(reason));
        return 2;
    }
    if (args.value(1) == u"accuracy")
        return accuracy(args);
    if (args.value(1) == u"stall")
        return stall(args);
    std::fprintf(stderr, "usage: bench_probe accuracy|stall [options]\n");
    return 2;
}
