#pragma once

#include <QLoggingCategory>

namespace vantor {

// "vantor.codec": the text conversions (ANSI code page, Traditional Chinese).
Q_DECLARE_LOGGING_CATEGORY(lcCodec)

} // namespace vantor
