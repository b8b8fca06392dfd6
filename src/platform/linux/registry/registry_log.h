#pragma once

#include <QLoggingCategory>

namespace vantor {

// "vantor.registry": hive files, their repairs and failed writes.
Q_DECLARE_LOGGING_CATEGORY(lcRegistry)

} // namespace vantor
