/*
 * Picks the folder that holds the registry hives and tries to create it if it is not a directory
 * yet. The environment variable wins over the configured path, which wins over a default below the
 * user's data directory. A failed creation is only logged; the path is returned all the same.
 */
#include "platform/linux/registry_directory.h"

#include "platform/linux/registry_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace vantor {

QString registryDirectory(const QString& configured) {
    QString dir = qEnvironmentVariable("VANTOR_REGISTRY_DIR");
    if (dir.isEmpty())
        dir = configured;
    if (dir.isEmpty()) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        // A relative XDG_DATA_HOME is ignored just like an unset one, as the XDG specification
        // asks.
        if (!QDir::isAbsolutePath(data))
            data = QDir::homePath() + QStringLiteral("/.local/share");
        dir = data + QStringLiteral("/vantor/registry");
    }
    dir = QDir::cleanPath(dir);
    if (!QFileInfo(dir).isDir()) {
        // The parents get the usual permissions; the hive folder itself is private.
        QDir().mkpath(QFileInfo(dir).absolutePath());
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
            qCWarning(lcRegistry).noquote()
                << "cannot create the registry folder" << dir << ":" << std::strerror(errno);
    }
    return dir;
}

} // namespace vantor
