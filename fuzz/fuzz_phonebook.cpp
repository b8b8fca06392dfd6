// The phonebook file as the dial-up layer reads it: the bytes are written to a file, the entry
// names are listed and each entry read, then one entry is changed, which rewrites the file with
// what could be read; the rewritten file must read without problems.
#include "platform/linux/dialup/ini_sections.h"
#include "platform/linux/dialup/phonebook_file.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <unistd.h>

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // In memory where there is such a folder: each change syncs the file it writes.
    static const QString folder =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static const QString path =
        folder + QStringLiteral("/vantor_fuzz_phonebook_%1.pbk").arg(getpid());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QStringList problems;
    static_cast<void>(parseIniSections(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
        problems));
    PhonebookFile phonebook(path);
    DialEntry entry;
    for (const QString& name : phonebook.entryNames())
        static_cast<void>(phonebook.readEntry(name, entry));
    entry.localPhoneNumber = QStringLiteral("192.0.2.1");
    static_cast<void>(phonebook.writeEntry(QStringLiteral("fuzz"), entry));
    QFile rewritten(path);
    if (rewritten.open(QIODevice::ReadOnly)) {
        QStringList after;
        static_cast<void>(parseIniSections(rewritten.readAll(), after));
        if (!after.isEmpty())
            std::abort();
    }
    return 0;
}
