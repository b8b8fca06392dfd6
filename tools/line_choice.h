#pragma once

#include "catalogue/catalogue_text.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vantor::dialcli {

// The lines the changer dials: one area's lines in catalogue order, as the window's line tree
// holds them (a line without a value is not in it), and the one to dial first.
struct LineChoice {
    QString area;      // the area's name as the shown catalogue has it
    QStringList lines; // rotation order
    int first = 0;     // index into lines
};

// Picks the area and the first line by their names (letter case ignored) in `shown`, the
// catalogue in the changer's language; a name of the other language is looked up in `other`
// (the same catalogue in that language, which lists areas and lines in the same order) and
// taken at the same place in `shown`. An empty area is the first area, an empty line the
// area's first line. Nothing, and why in `error`, when there is no such area or line.
std::optional<LineChoice> chooseLines(const Catalogue& shown, const Catalogue& other,
                                      const QString& area, const QString& line, QString& error);

} // namespace vantor::dialcli
