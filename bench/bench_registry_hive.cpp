// Reading large .reg hives: a registry-editor export holding one binary value of BYTES bytes,
// its data continued over lines of 25 bytes as the editor writes them, and a key holding VALUES
// values.
//
//   bench_registry_hive [--bytes BYTES] [--values VALUES] [--repeat N]
//
// For each hive prints its size, the best time over the repeats of the text parse alone, of a
// first read through FileRegistry from a file (file read, parse, listing the key's values) and of
// writing the hive back as text. Defaults: 1 MiB, 160 000 values, 3 repeats.

#include "platform/linux/registry/file_registry.h"
#include "platform/linux/registry/reg_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace vantor;

namespace {

const QString binaryKey = QStringLiteral("Software\\Bench\\Binary");
const QString manyKey = QStringLiteral("Software\\Bench\\Many");

// The editor's layout: "name"=hex:, then byte pairs with a comma each; a line breaks after the
// comma that takes it past 76 characters, with "\" and the next line indented by two spaces.
QByteArray binaryExport(qsizetype bytes) {
    QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" +
                      binaryKey.toLatin1() + "]\r\n";
    QByteArray line = "\"blob\"=hex:";
    static const char digits[] = "0123456789abcdef";
    for (qsizetype i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned char>((i * 131 + 7) & 0xff);
        line += digits[byte >> 4];
        line += digits[byte & 15];
        if (i + 1 == bytes)
            break;
        line += ',';
        if (line.size() >= 76) {
            text += line + "\\\r\n";
            line = "  ";
        }
    }
    text += line + "\r\n\r\n";
    return text;
}

QByteArray manyValuesExport(int values) {
    QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" +
                      manyKey.toLatin1() + "]\r\n";
    text.reserve(qsizetype(values) * 40);
    for (int i = 0; i < values; ++i) {
        const QByteArray number = QByteArray::number(i);
        if (i % 2 == 0)
            text += "\"Value" + number + "\"=\"text " + number + "\"\r\n";
        else
            text += "\"value" + number +
                    "\"=dword:" + QByteArray::number(i, 16).rightJustified(8, '0') + "\r\n";
    }
    return text + "\r\n";
}

double bestMs(int repeat, const std::function<void()>& run) {
    double best = -1;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

// Returns false when the hive did not read back as generated.
bool measure(const char* label, const QByteArray& text, const QString& key, const QString& name,
             qsizetype expectedValues, int repeat) {
    RegParseResult parsed;
    const double parseMs =
        bestMs(repeat, [&] { parsed = parseRegText(text, RegistryRoot::CurrentUser); });
    if (parsed.badLines != 0 || parsed.hive.valueNames(key).size() != expectedValues) {
        std::fprintf(stderr, "%s: read back %d bad line(s), %lld value(s)\n", label,
                     parsed.badLines, static_cast<long long>(parsed.hive.valueNames(key).size()));
        return false;
    }
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("HKEY_CURRENT_USER.reg")));
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    bool found = true;
    const double fileMs = bestMs(repeat, [&] {
        const FileRegistry registry(dir.path()); // a fresh instance reads the file again
        found =
            found &&
            registry.valueNames(RegistryRoot::CurrentUser, key).contains(name, Qt::CaseInsensitive);
    });
    QByteArray written;
    const double writeMs =
        bestMs(repeat, [&] { written = formatRegText(parsed.hive, RegistryRoot::CurrentUser); });
    std::printf("%-22s text_bytes=%lld parse_ms=%.1f file_read_ms=%.1f write_ms=%.1f%s\n", label,
                static_cast<long long>(text.size()), parseMs, fileMs, writeMs,
                found ? "" : " (value not found)");
    return found;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    qsizetype bytes = 1 << 20;
    int values = 160000;
    int repeat = 3;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == u"--bytes")
            bytes = std::max<qsizetype>(1, args.at(i + 1).toLongLong());
        else if (args.at(i) == u"--values")
            values = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == u"--repeat")
            repeat = std::max(1, args.at(i + 1).toInt());
        else {
            std::fprintf(stderr,
                         "usage: bench_registry_hive [--bytes B] [--values N] [--repeat R]\n");
            return 2;
        }
    }
    bool ok =
        measure("binary value", binaryExport(bytes), binaryKey, QStringLiteral("BLOB"), 1, repeat);
    ok = measure("many values", manyValuesExport(values), manyKey,
                 QStringLiteral("VALUE") + QString::number(values - 1), values, repeat) &&
         ok;
    return ok ? 0 : 1;
}
