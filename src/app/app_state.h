#pragma once

#include "support/client_version.h"

#include <QString>

namespace vantor {

// Program-wide state of the application shell, touched only by the user-interface thread.
struct AppState {
    // The design title; the language switch replaces it.
    static QString initialTitle() { return QStringLiteral("Vantor v") + clientVersion(); }

    // Caption of the main and sign-in windows and of every message box.
    QString title = initialTitle();
};

} // namespace vantor
