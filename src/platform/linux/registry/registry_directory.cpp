/*
 * Picks the hive folder from the environment, the caller's setting or the default, and creates it
 * when missing. A failure is only logged and the path is returned regardless, so callers meet it
 * when they use the folder.
 */
#include "platform/linux/registry/registry_directory.h"

#include "platform/linux/registry/registry_log.h"
#include "support/data_directory.h"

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
    if (dir.isEmpty())
        dir = vantorDataDirectory() + QStringLiteral("/registry");
    dir = QDir::cleanPath(dir);
    if (!QFileInfo(dir).isDir()) {
        // The parents get the usual permissions; the hive folder itself is private.
        QDir().mkpath(QFileInfo(dir).absolutePath());
        // EEXIST is no failure: another process may have created the folder since the check above.
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
            qCWarning(lcRegistry).noquote()
                << "cannot create the registry folder" << dir << ":" << std::strerror(errno);
    }
    return dir;
}

} // namespace vantor
