#pragma once

#include <QLoggingCategory>

namespace vantor {

// "vantor.dialup": the phonebook, the stored dial credentials and dials. Never given a secret.
Q_DECLARE_LOGGING_CATEGORY(lcDialup)

} // namespace vantor
