/*
 * Turns two build-time macros, which must be string literals, into QStrings.
 */
#include "support/client_version.h"

namespace vantor {

QString clientVersion() {
    return QStringLiteral(VANTOR_VERSION);
}

QString updateVersion() {
    return QStringLiteral(VANTOR_UPDATE_VERSION);
}

} // namespace vantor
