/*
 * Answers the connection core from the sign-in results, catalogue, hosts and service it holds by
 * reference, so they must outlive it.
 */
#include "changer_services.h"

#include "service/derived_keys.h"
#include "service/guard_hosts.h"
#include "service/service_requests.h"
#include "service/sign_in_results.h"

namespace vantor::dialcli {

SignedInAccount ChangerServices::account() const {
    return {m_results.user, m_results.password, m_results.summary};
}

QString ChangerServices::catalogueValue(const QString& area, const QString& line) const {
    return m_catalogue.value(area, line).value_or(QString());
}

QString ChangerServices::checkCode() const {
    // The qualifier is required: inside the class the plain name finds the member, which takes no
    // arguments.
    return vantor::checkCode(m_results.checkKeys.firstKey, m_results.checkKeys.secondKey,
                             m_protocol);
}

QString ChangerServices::lineDetails(const QString& serverAddress, const QString& user,
                                     const QString& password, const QString& code) {
    return m_service.lineDetails(serverAddress, user, password, code);
}

void ChangerServices::resetExpiryReminders() {
    // Empty until setExpiryReminderReset is called, and calling an empty std::function throws.
    if (m_resetReminders)
        m_resetReminders();
}

QStringList ChangerServices::guardHosts() const {
    return serviceGuardHosts(m_hosts, m_results.bypassAddress);
}

} // namespace vantor::dialcli
