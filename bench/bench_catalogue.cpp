// Parse plus line-tree fill of a generated catalogue: one area holding LINES lines (and a few
// small areas around it), as the service would send it.
//
//   bench_catalogue LINES [--write FILE] [--repeat N]
//
// Prints one line: lines, best parse / fill / total time in ms over the repeats, and the peak
// resident memory before and after (getrusage). With --write the generated text is also saved
// (UTF-8), for the Python comparison of run_catalogue_bench.sh.

#include "catalogue/catalogue_text.h"
#include "catalogue/line_tree_model.h"
#include "service/line_encoding.h"
#include "support/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace vantor;

namespace {

long peakRssKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QString generate(int lines, const ProtocolSettings& protocol) {
    QString text;
    text.reserve(qsizetype(lines) * 48);
    text += QStringLiteral("; generated catalogue\n[日本]\n东京1=") +
            encodeLineAddress(QStringLiteral("10.1.0.1"), protocol) +
            QStringLiteral(",88%,x,1,y\n");
    text += QStringLiteral("[美国]\n");
    for (int i = 0; i < lines; ++i) {
        const QString address =
            QStringLiteral("10.%1.%2.%3").arg(i >> 16 & 255).arg(i >> 8 & 255).arg(i & 255);
        text += QStringLiteral("线路-") + QString::number(i) + QStringLiteral(" = ") +
                encodeLineAddress(address, protocol) + u',' + QString::number(i % 100) +
                QStringLiteral("%,x,") + QString::number(i % 7) + QStringLiteral(",y\n");
    }
    text += QStringLiteral("[香港]\nHK1=") +
            encodeLineAddress(QStringLiteral("10.2.0.1"), protocol) +
            QStringLiteral(",99%,x,2,y\n");
    return text;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_catalogue LINES [--write FILE] [--repeat N]\n");
        return 2;
    }
    const int lines = args.at(1).toInt();
    int repeat = 5;
    QString writeTo;
    for (qsizetype i = 2; i + 1 < args.size(); i += 2) {
        if (args.at(i) == u"--write")
            writeTo = args.at(i + 1);
        else if (args.at(i) == u"--repeat")
            repeat = std::max(1, args.at(i + 1).toInt());
    }
    const SettingsResult settings = loadSettings(args);
    if (!settings.settings) {
        std::fprintf(stderr, "%s\n", qPrintable(settings.error));
        return 2;
    }
    const ProtocolSettings& protocol = settings.settings->protocol;
    const QString text = generate(lines, protocol);
    if (!writeTo.isEmpty()) {
        QFile file(writeTo);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
            return 2;
    }

    const long rssBefore = peakRssKb();
    qint64 bestParse = -1, bestFill = -1, bestTotal = -1;
    int rows = 0;
    for (int round = 0; round < repeat; ++round) {
        LineTreeModel model;
        QElapsedTimer clock;
        clock.start();
        const Catalogue catalogue = Catalogue::parse(text);
        const qint64 parsed = clock.nsecsElapsed();
        model.fillLineTree(catalogue, u"美国", protocol);
        const qint64 total = clock.nsecsElapsed();
        rows = model.rowCount();
        auto best = [](qint64& slot, qint64 value) {
            slot = slot < 0 ? value : std::min(slot, value);
        };
        best(bestParse, parsed);
        best(bestFill, total - parsed);
        best(bestTotal, total);
    }
    std::printf("lines=%d rows=%d parse_ms=%.2f fill_ms=%.2f total_ms=%.2f "
                "peak_rss_before_kb=%ld peak_rss_after_kb=%ld\n",
                lines, rows, double(bestParse) / 1e6, double(bestFill) / 1e6,
                double(bestTotal) / 1e6, rssBefore, peakRssKb());
    return rows == lines ? 0 : 1;
}
