/*
 * Answers service requests with fixed values, without keeping state or contacting a service
 * manager. Requests for a change report failure, and a state query gives Unknown.
 */
#include "platform/linux/system/inert_service_control.h"

namespace vantor {

bool InertServiceControl::reachable() {
    return true;
}

bool InertServiceControl::exists(const QString& /*service*/) {
    return false;
}

bool InertServiceControl::start(const QString& /*service*/) {
    return false;
}

bool InertServiceControl::stop(const QString& /*service*/) {
    return false;
}

bool InertServiceControl::pause(const QString& /*service*/) {
    return false;
}

bool InertServiceControl::resume(const QString& /*service*/) {
    return false;
}

ServiceState InertServiceControl::state(const QString& /*service*/) {
    return ServiceState::Unknown;
}

bool InertServiceControl::setStartType(const QString& /*service*/, ServiceStartType /*type*/) {
    return false;
}

// An empty list, not nullopt: the query itself succeeds and finds no services, in keeping with
// reachable() being true.
std::optional<QList<ServiceEntry>> InertServiceControl::list() {
    return QList<ServiceEntry>();
}

} // namespace vantor
