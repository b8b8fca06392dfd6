/*
 * Works out the data folder's path afresh on each call.
 */
#include "support/data_directory.h"

#include <QDir>

namespace vantor {

QString vantorDataDirectory() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset variable reads as empty, which is not absolute either.
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/vantor"));
}

} // namespace vantor
