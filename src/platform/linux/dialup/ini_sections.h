#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace vantor {

// One "[name]" section of an INI text, its "key=value" lines in file order.
struct IniSection {
    QString name;
    QList<QPair<QString, QString>> values;

    // The value of the first line with this key (keys compare case-insensitively, as Windows
    // INI files do), or a null string.
    QString value(const QString& key) const;
};

// Reads an INI text as UTF-8: blank lines and lines starting with ';' or '#' are skipped, a line
// "[name]" opens a section, "key=value" adds to the open one (the value is everything after the
// first '=', untrimmed). Anything else (a value before the first section, a line without '=', a
// section met twice) is left out and described in `problems` with its line number; the rest of
// the text is still used.
QList<IniSection> parseIniSections(const QByteArray& text, QStringList& problems);

// The text parseIniSections reads back as `sections`.
QByteArray formatIniSections(const QList<IniSection>& sections);

// An INI file as read from disk. `readable` is false when the file exists but cannot be read (it
// must then not be replaced); a missing file is readable and empty. Problems are logged under
// "vantor.dialup" as one warning naming the file.
struct IniFile {
    bool readable = true;
    QList<IniSection> sections;

    qsizetype indexOf(const QString& sectionName) const; // case-insensitive; -1 when absent
};
IniFile readIniFile(const QString& path);

// Replaces the file durably with `sections`, creating its folder when missing. Empty
// result on success, else what failed.
QString writeIniFile(const QString& path, const QList<IniSection>& sections);

} // namespace vantor
