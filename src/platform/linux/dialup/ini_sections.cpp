/*
 * Reads INI files leniently and writes them back whole. readIniFile loads the bytes, has
 * parseIniSections split them and logs what was left out; callers then edit the section list and
 * hand all of it to writeIniFile. Since only sections and their pairs are kept, comments and
 * left-out lines are gone after the next write. The dial-up logging category is defined here too.
 */
#include "platform/linux/dialup/ini_sections.h"

#include "platform/linux/dialup/dialup_log.h"
#include "platform/linux/files/durable_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <cstring>

namespace vantor {

QString IniSection::value(const QString& key) const {
    for (const auto& [k, v] : values) {
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

QList<IniSection> parseIniSections(const QByteArray& text, QStringList& problems) {
    QList<IniSection> sections;
    // Holds case-folded names, so "[Work]" and "[WORK]" count as one section, in line with the
    // case-insensitive lookup in IniFile::indexOf.
    QSet<QString> seen;
    bool skipping = false; // inside a section left out as a repeat
    // Decoded as one text: a byte order mark counts only at the start of the file, so a line that
    // begins with one reads back as it was written.
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // Accepts Windows line ends. Just one '\r' goes, so other trailing whitespace stays part
        // of the value.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Serves only to classify the line and read headers; pairs are cut from the untrimmed
        // line. " Domain = a b " gives the key "Domain" and the value " a b ".
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) ||
            trimmed.startsWith(QLatin1Char('#')))
            continue;
        const int lineNumber = int(i + 1);
        if (trimmed.startsWith(QLatin1Char('['))) {
            // The shortest valid header is "[x]", three characters; "[]" has no name. Skipping
            // starts here as well, or the lines below a broken header would be added to the
            // section before it.
            if (!trimmed.endsWith(QLatin1Char(']')) || trimmed.size() < 3) {
                problems << QStringLiteral("line %1: unreadable section header").arg(lineNumber);
                skipping = true;
                continue;
            }
            const QString name = trimmed.mid(1, trimmed.size() - 2);
            if (seen.contains(name.toCaseFolded())) {
                problems << QStringLiteral("line %1: section repeated, left out").arg(lineNumber);
                skipping = true;
                continue;
            }
            seen.insert(name.toCaseFolded());
            sections.append(IniSection{name, {}});
            skipping = false;
            continue;
        }
        // Lines under a rejected header are dropped silently, as the header itself has already
        // been reported.
        if (skipping)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Covers a missing '=' (-1), a line starting with '=' (0) and a key made only of spaces.
        if (equals <= 0 || line.left(equals).trimmed().isEmpty()) {
            problems << QStringLiteral("line %1: not a key=value line").arg(lineNumber);
            continue;
        }
        if (sections.isEmpty()) {
            problems << QStringLiteral("line %1: value outside any section").arg(lineNumber);
            continue;
        }
        sections.last().values.append({line.left(equals).trimmed(), line.mid(equals + 1)});
    }
    return sections;
}

QByteArray formatIniSections(const QList<IniSection>& sections) {
    QByteArray text;
    for (const IniSection& section : sections) {
        if (!text.isEmpty())
            text += '\n';
        // Nothing is escaped, so names, keys and values must be free of line breaks to read back
        // unchanged.
        text += '[' + section.name.toUtf8() + "]\n";
        for (const auto& [key, value] : section.values)
            text += key.toUtf8() + '=' + value.toUtf8() + '\n';
    }
    return text;
}

Q_LOGGING_CATEGORY(lcDialup, "vantor.dialup")

qsizetype IniFile::indexOf(const QString& sectionName) const {
    for (qsizetype i = 0; i < sections.size(); ++i) {
        if (sections[i].name.compare(sectionName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

IniFile readIniFile(const QString& path) {
    IniFile file;
    const FileContents contents = readWholeFile(path);
    // The default result, readable with no sections, lets a caller add a section and create the
    // file by writing it.
    if (contents.status == FileContents::Status::Missing)
        return file;
    if (contents.status == FileContents::Status::Failed) {
        qCWarning(lcDialup).noquote()
            << "cannot read" << path << ":" << std::strerror(contents.error);
        // The section list is empty here just as for a missing file; this flag is the only
        // difference, so code that rewrites the file must check it.
        file.readable = false;
        return file;
    }
    QStringList problems;
    // The problem texts carry line numbers and never the line itself, which keeps credential
    // values out of the warning below.
    file.sections = parseIniSections(contents.bytes, problems);
    if (!problems.isEmpty()) {
        qCWarning(lcDialup).noquote()
            << "the file" << path << "is damaged; using its readable part ("
            << problems.join(QStringLiteral("; ")) << ")";
    }
    return file;
}

QString writeIniFile(const QString& path, const QList<IniSection>& sections) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the folder %1").arg(folder);
    return replaceFileDurably(path, formatIniSections(sections));
}

} // namespace vantor
