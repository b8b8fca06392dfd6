// Reading the IPv4 tables of a large network namespace (root): 10 000 routes and 1 000
// neighbours in a namespace of the benchmark's own, read through the netlink layer (rows, and the
// three text lists the routing and DNS settings cut up), against `ip -4 route`, `ip neigh` and
// `ip -4 addr` reading the same.
//
//   bench_netconf [--routes 10000] [--neighbours 1000] [--rounds 20]
//
// Prints the median time of one read of the three tables by each side and their ratio.

#include "netconf/ip_helper_text.h"
#include "platform/linux/network/netlink_ip_tables.h"
#include "support/own_netns.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace vantor;

namespace {

// Takes the argument right after the first occurrence of the name. An absent flag, or one that
// ends the command line, gives the fallback; text that is not a number gives 0, since toInt fails
// that way.
int option(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

// Runs `ip -batch -` with these commands.
bool ipBatch(const QStringList& commands) {
    // One process takes the whole list on its standard input, one command per line, so thousands
    // of routes do not cost a process start each.
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("-batch"), QStringLiteral("-")});
    ip.write(commands.join(u'\n').toUtf8() + '\n');
    // The end of input is what lets ip finish; with the channel left open, the wait below would
    // run to its 300 s limit.
    ip.closeWriteChannel();
    ip.waitForFinished(300000);
    if (ip.exitCode() != 0)
        std::fprintf(stderr, "ip -batch: %s\n", ip.readAllStandardError().constData());
    return ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

// Times each round on its own and sorts the results, so a few slow rounds barely move the figure.
// With an even count it takes the upper of the two middle values: 20 rounds give index 10, the
// 11th smallest. Needs at least one round.
double medianMs(int rounds, const std::function<void()>& work) {
    QList<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times << double(timer.nsecsElapsed()) / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

qsizetype ipLines(const QStringList& arguments) {
    return vantor::test::runIp(arguments).count(u'\n');
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int routes = option(args, QStringLiteral("--routes"), 10000);
    const int neighbours = option(args, QStringLiteral("--neighbours"), 1000);
    const int rounds = option(args, QStringLiteral("--rounds"), 20);

    // Has to come before the setup commands, which add links, addresses and routes to whatever
    // namespace the process is in.
    const QString reason = vantor::test::enterOwnNetworkNamespace();
    if (!reason.isEmpty()) {
        std::fprintf(stderr, "bench_netconf: %s\n", qPrintable(reason));
        return 77;
    }
    QStringList setup{"link set lo up",
                      "link add va type veth peer name vb",
                      "addr add 192.168.1.2/24 dev va",
                      "addr add 172.20.0.1/16 dev va",
                      "link set va up",
                      "link set vb up",
                      "route add default via 192.168.1.1 dev va"};
    for (int i = 0; i < routes; ++i)
        setup << QStringLiteral("route add 10.%1.%2.0/24 via 192.168.1.1 metric %3")
                     .arg(i / 256)
                     .arg(i % 256)
                     .arg(i % 7);
    for (int i = 0; i < neighbours; ++i)
        setup << QStringLiteral("neigh add 172.20.%1.%2 lladdr 02:00:00:00:%3:%4 dev va")
                     .arg(i / 250)
                     .arg(i % 250 + 1)
                     .arg(i / 256, 2, 16, QLatin1Char('0'))
                     .arg(i % 256, 2, 16, QLatin1Char('0'));
    if (!ipBatch(setup))
        return 1;

    NetlinkIpTables tables;
    if (!tables.load())
        return 1;
    IpHelperText text(tables);

    qsizetype rows = 0;
    // The count is overwritten each round, so the printed figure is that of one read, not a sum.
    const double rowsMs = medianMs(rounds, [&] {
        rows = tables.routes().rows.size() + tables.arpCache().rows.size() +
               tables.adapters().rows.size();
    });
    qsizetype lines = 0;
    const double textMs = medianMs(rounds, [&] {
        // Fresh lists each round keep one round's lines out of the next one's count.
        QStringList routeLines, arpLines, adapterLines;
        text.routeList(&routeLines);
        text.arpList(&arpLines);
        text.adapterList(&adapterLines);
        lines = routeLines.size() + arpLines.size() + adapterLines.size();
    });
    qsizetype ipOutput = 0;
    // Runs the three commands one after another, so their process starts are part of the time.
    // Their line count need not match the row count, as ip addr prints several lines per
    // interface.
    const double ipMs = medianMs(rounds, [&] {
        ipOutput = ipLines({"-4", "route", "show", "table", "main"}) +
                   ipLines({"-4", "neigh", "show"}) + ipLines({"-4", "addr", "show"});
    });

    std::printf("tables: %d routes, %d neighbours (%d rounds, medians)\n", routes, neighbours,
                rounds);
    std::printf("netlink rows      %8.2f ms  (%lld rows)\n", rowsMs, qint64(rows));
    std::printf("netlink text      %8.2f ms  (%lld lines)\n", textMs, qint64(lines));
    std::printf("ip (3 processes)  %8.2f ms  (%lld lines)\n", ipMs, qint64(ipOutput));
    // Below 1 means the netlink side was faster: 5 ms against 20 ms prints 0.25.
    std::printf("ratio rows / ip   %8.2f\n", rowsMs / ipMs);
    std::printf("ratio text / ip   %8.2f\n", textMs / ipMs);
    return 0;
}
