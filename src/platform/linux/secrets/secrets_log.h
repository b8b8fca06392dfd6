#pragma once

#include <QLoggingCategory>

namespace vantor {

// "vantor.secrets": the stores behind the remembered password. Never given a secret.
Q_DECLARE_LOGGING_CATEGORY(lcSecrets)

} // namespace vantor
