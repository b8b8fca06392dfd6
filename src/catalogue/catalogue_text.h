#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace vantor {

// One key of a catalogue section: a line name and its value text.
struct CatalogueLine {
    QString name;
    QString value;
};

// One section of the catalogue text, in the order of the text.
struct CatalogueArea {
    QString name;
    QList<CatalogueLine> lines;
};

// The line catalogue, parsed from the INI-style reply of the catalogue requests.
//
// Every text line is trimmed; empty lines and lines starting with ";" are skipped; "[name]"
// opens a section (name trimmed); any other line inside a section is cut at its first "=" into a
// trimmed key and value; a line without "=", and every line before the first section, carries
// nothing. Look-ups of areas and lines ignore letter case and take the first match, so a second
// section with an already used name is listed but shows the lines of the first.
class Catalogue {
public:
    Catalogue() = default;
    static Catalogue parse(QStringView text);

    bool isEmpty() const { return m_areas.isEmpty(); }

    // Every section in text order, duplicates included (one area-bar title each).
    const QList<CatalogueArea>& sections() const { return m_areas; }
    QStringList areaNames() const;

    // Index of the first section with this name (letter case ignored), -1 when none.
    qsizetype areaIndex(QStringView name) const;

    // The lines shown for an area name: those of the first section with the name; empty when
    // there is none.
    const QList<CatalogueLine>& lines(QStringView areaName) const;
    QStringList lineNames(QStringView areaName) const;

    // The value of the first line named `lineName` (letter case ignored) in the first section
    // named `areaName`; nothing when either is missing.
    std::optional<QString> value(QStringView areaName, QStringView lineName) const;
    // The same within the section at `areaIndex` (as given by areaIndex()).
    std::optional<QString> valueIn(qsizetype areaIndex, const QString& lineName) const;

private:
    QList<CatalogueArea> m_areas;
    // Case-folded names to the first index, for the first-match look-ups.
    QHash<QString, qsizetype> m_firstArea;
    QList<QHash<QString, qsizetype>> m_firstLine; // per section
};

// The fields of a line value that the client reads, by the five-way split at ",".
struct LineValue {
    QString encodedAddress; // field 1, decoded with decodeLineAddress
    QString onlineRate;     // field 2
    QString markNum;        // field 4
};

LineValue lineValue(const QString& value);

} // namespace vantor
