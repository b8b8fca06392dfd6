#pragma once

#include <QString>

// What the killed writers of tst_registry_kill store under each value name: quotes, backslashes,
// a line break (so the hex form is written too) and Chinese text.
inline QString killedWriterText(const QString& name) {
    return name + QStringLiteral(" \"q\" \\ 线路\n") + name;
}

inline QString killedWriterKey() {
    return QStringLiteral("Software\\vantorpub");
}
