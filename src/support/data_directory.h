#pragma once

#include <QString>

namespace vantor {

// The user's Vantor data folder: $XDG_DATA_HOME/vantor, or ~/.local/share/vantor when that is
// unset or not absolute (a relative value is invalid by the XDG rules). Not created here.
QString vantorDataDirectory();

} // namespace vantor
