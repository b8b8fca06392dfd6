/*
 * Turns an area name and a line name into the list of lines to rotate through and the index to
 * start at. Names are looked up in the shown catalogue first, then in the other one, whose match
 * counts only by its position. The caller first passes a default Catalogue as the other and, if a
 * given name was not found, calls again with a fetched one.
 */
#include "line_choice.h"

namespace vantor::dialcli {

namespace {

// The names of the area's lines that the line tree shows: those with a value.
QStringList treeLines(const Catalogue& catalogue, qsizetype areaIndex) {
    QStringList names;
    // An index out of range gives an empty list, just like an area whose lines all lack a value.
    if (areaIndex < 0 || areaIndex >= catalogue.sections().size())
        return names;
    for (const CatalogueLine& line : catalogue.lines(catalogue.sections()[areaIndex].name))
        if (!line.value.isEmpty())
            names << line.name;
    return names;
}

// The first match wins, so of two names differing only in letter case the later one cannot be
// chosen by name.
qsizetype indexOf(const QStringList& names, const QString& name) {
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

std::optional<LineChoice> chooseLines(const Catalogue& shown, const Catalogue& other,
                                      const QString& area, const QString& line, QString& error) {
    if (shown.isEmpty()) {
        error = QStringLiteral("the service's line catalogue is empty");
        return std::nullopt;
    }
    qsizetype areaIndex = 0;
    if (!area.isEmpty()) {
        areaIndex = shown.areaIndex(area);
        // Positions carry over only between catalogues with equally many areas; otherwise the
        // index stays negative and the error below follows.
        if (areaIndex < 0 && other.sections().size() == shown.sections().size())
            areaIndex = other.areaIndex(area);
        if (areaIndex < 0 || areaIndex >= shown.sections().size()) {
            error = QStringLiteral("no area \"%1\" in the catalogue (areas: %2)")
                        .arg(area, shown.areaNames().join(QStringLiteral(", ")));
            return std::nullopt;
        }
    }
    LineChoice choice;
    // Taken from the shown catalogue even if the name matched in the other, so the result stays in
    // one language.
    choice.area = shown.sections()[areaIndex].name;
    choice.lines = treeLines(shown, areaIndex);
    if (choice.lines.isEmpty()) {
        error = QStringLiteral("the area \"%1\" has no lines").arg(choice.area);
        return std::nullopt;
    }
    if (!line.isEmpty()) {
        qsizetype lineIndex = indexOf(choice.lines, line);
        if (lineIndex < 0) {
            // The same area of the other language's catalogue, when both list the same.
            const QStringList otherLines = other.sections().size() == shown.sections().size()
                                               ? treeLines(other, areaIndex)
                                               : QStringList();
            // The counts compared are those left after valueless lines are dropped. With A, B, C
            // shown and X, Y, Z in the other, "y" gives 1 and so B; with only X and Y there,
            // nothing matches.
            lineIndex = otherLines.size() == choice.lines.size() ? indexOf(otherLines, line) : -1;
        }
        if (lineIndex < 0) {
            error = QStringLiteral("no line \"%1\" in the area \"%2\" (lines: %3)")
                        .arg(line, choice.area, choice.lines.join(QStringLiteral(", ")));
            return std::nullopt;
        }
        choice.first = int(lineIndex);
    }
    return choice;
}

} // namespace vantor::dialcli
