#pragma once

#include "support/settings.h"

#include <QStringList>

namespace vantor {

// What stays reachable outside the tunnel while the kill switch holds, so that the sign-in, the
// line details and the reports keep working: every host of the account service and the bypass
// address of the sign-in, each once.
QStringList serviceGuardHosts(const ServiceHosts& hosts, const QString& bypassAddress);

} // namespace vantor
