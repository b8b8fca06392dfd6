#pragma once

#include <QString>
#include <QStringList>

namespace vantor {

// The split rule shared by every reply and table text: the text is cut at every occurrence of the
// separator; an empty piece before a separator is dropped (later pieces move forward); the
// remainder after the last separator always counts, even when empty; a text without the
// separator is one piece. Returns exactly `count` entries, the ones beyond the pieces empty and
// the pieces beyond `count` dropped.
QStringList splitPieces(const QString& text, const QString& separator, int count);

// Every piece by the same rule (at least one).
QStringList splitAll(const QString& text, const QString& separator);

} // namespace vantor
