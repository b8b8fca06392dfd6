#pragma once

#include "support/strings.h"

namespace vantor {

// The text value with files and resources.
class strings2 : public strings {
public:
    using strings::strings;

    // When `path` names a readable file, its text (UTF-8 unless a byte-order mark says
    // otherwise), trimmed, becomes the value and true is returned; otherwise nothing changes.
    bool loadFile(const QString& path);
    // Writes the value as UTF-8, exactly (no line break added), replacing the file atomically.
    bool saveFile(const QString& path) const;
    // The text of a compiled-in Qt resource (":/dir/name" or "dir/name", always looked up among
    // the resources, never on disk) becomes the value; false when there is no such resource.
    bool loadResource(const QString& path);
};

} // namespace vantor
