/*
 * Turns INI-style text into sections of named lines and answers look-ups on them. parse() walks
 * the text once, appends sections and lines in text order, and notes the index at which each
 * case-folded name first appears. The look-ups fold the asked name in the same way and go through
 * those hashes, so both sides must keep using foldKey(). lineValue() then cuts a found value into
 * its fields.
 */
#include "catalogue/catalogue_text.h"

#include "support/split.h"

namespace vantor {

namespace {

// Names that have no upper-case letters (all Chinese ones) are folded without a copy.
QString foldKey(const QString& name) {
    return name.toCaseFolded();
}
QString foldKey(QStringView name) {
    return name.toString().toCaseFolded();
}

// operator[] inserts a missing key, so a grown hash means the name is new and takes this index. A
// repeated name leaves the size alone and keeps its earlier index.
void rememberFirst(QHash<QString, qsizetype>& firsts, const QString& key, qsizetype index) {
    const qsizetype before = firsts.size();
    qsizetype& first = firsts[key]; // one look-up whether it is new or not
    if (firsts.size() != before)
        first = index;
}

// A static list, so that lines() can return a reference that outlives the call for an unknown area
// too.
const QList<CatalogueLine>& noLines() {
    static const QList<CatalogueLine> none;
    return none;
}

} // namespace

Catalogue Catalogue::parse(QStringView text) {
    Catalogue catalogue;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = from;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QStringView line = text.sliced(from, end - from).trimmed();
        // One line break: "\r\n", "\r" or "\n".
        from =
            end + ((end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n') ? 2 : 1);
        if (line.isEmpty() || line.front() == u';')
            continue;
        // "[]" passes and opens a section with an empty name; "[a" does not, and goes on to the
        // "=" test like any key line.
        if (line.front() == u'[' && line.back() == u']' && line.size() >= 2) {
            CatalogueArea area;
            area.name = line.sliced(1, line.size() - 2).trimmed().toString();
            // The index is read before the append, so it is the position the new section is about
            // to take. m_firstLine grows in step with m_areas, which lets valueIn() use one index
            // for both.
            rememberFirst(catalogue.m_firstArea, foldKey(area.name), catalogue.m_areas.size());
            catalogue.m_areas.append(std::move(area));
            catalogue.m_firstLine.append(QHash<QString, qsizetype>());
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (catalogue.m_areas.isEmpty() || equals < 0)
            continue;
        // Only the first "=" cuts: "a=b=c" gives the name "a" and the value "b=c".
        CatalogueLine entry{line.first(equals).trimmed().toString(),
                            line.sliced(equals + 1).trimmed().toString()};
        QList<CatalogueLine>& lines = catalogue.m_areas.last().lines;
        rememberFirst(catalogue.m_firstLine.last(), foldKey(entry.name), lines.size());
        lines.append(std::move(entry));
    }
    return catalogue;
}

QStringList Catalogue::areaNames() const {
    QStringList names;
    names.reserve(m_areas.size());
    for (const CatalogueArea& area : m_areas)
        names << area.name;
    return names;
}

qsizetype Catalogue::areaIndex(QStringView name) const {
    return m_firstArea.value(foldKey(name), -1);
}

const QList<CatalogueLine>& Catalogue::lines(QStringView areaName) const {
    const qsizetype index = areaIndex(areaName);
    return index < 0 ? noLines() : m_areas.at(index).lines;
}

QStringList Catalogue::lineNames(QStringView areaName) const {
    QStringList names;
    const QList<CatalogueLine>& all = lines(areaName);
    names.reserve(all.size());
    for (const CatalogueLine& line : all)
        names << line.name;
    return names;
}

std::optional<QString> Catalogue::value(QStringView areaName, QStringView lineName) const {
    return valueIn(areaIndex(areaName), lineName.toString());
}

// A line that exists with nothing after its "=" gives an empty string, not nullopt, so callers can
// tell it from a missing one.
std::optional<QString> Catalogue::valueIn(qsizetype areaIndex, const QString& lineName) const {
    if (areaIndex < 0 || areaIndex >= m_areas.size())
        return std::nullopt;
    const qsizetype line = m_firstLine.at(areaIndex).value(foldKey(lineName), -1);
    if (line < 0)
        return std::nullopt;
    return m_areas.at(areaIndex).lines.at(line).value;
}

// The indexes count from 0, and at() requires them to exist, so splitPieces() has to return at
// least four pieces for every value.
LineValue lineValue(const QString& value) {
    const QStringList fields = splitPieces(value, QStringLiteral(","), 5);
    return {fields.at(0), fields.at(1), fields.at(3)};
}

} // namespace vantor
