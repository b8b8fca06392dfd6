#pragma once

#include <QLoggingCategory>

namespace vantor {

// Routes, DNS settings and the journal of network changes.
Q_DECLARE_LOGGING_CATEGORY(lcNetconf)

} // namespace vantor
