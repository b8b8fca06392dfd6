#pragma once

#include <QString>

namespace vantor {

// Removes every space (U+0020) from a text read from the system's network settings; tabs, line
// breaks and other white space stay.
QString removeSpaces(const QString& text);

} // namespace vantor
