#pragma once

#include <QString>

namespace vantor {

// The folder of the registry hive files: $VANTOR_REGISTRY_DIR when set and not empty, else
// `configured` when not empty, else $XDG_DATA_HOME/vantor/registry (~/.local/share when
// XDG_DATA_HOME is unset or not absolute). A missing folder is created, readable by the user only.
QString registryDirectory(const QString& configured);

} // namespace vantor
