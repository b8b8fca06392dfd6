/*
 * Gives the connection code one interface to the signed-in client and forwards its calls to the
 * objects handed to the constructor. Those are held by reference, so they must outlive this
 * object. Sign-in results and settings are read from the shared context at the time of the call,
 * so a protocol changed between two calls shows in the second. The reminder reset arrives later
 * through a setter, and the dialing code comes from the system locale.
 */
#include "app/window_connection_services.h"

#include "app/shell_context.h"
#include "catalogue/batch_test_toggle.h"
#include "catalogue/catalogue_controller.h"
#include "netconf/bypass_routes.h"
#include "service/derived_keys.h"
#include "service/guard_hosts.h"
#include "vpn/browser_cleanup.h"
#include "vpn/l2tp_preparation.h"

#include <QLocale>

namespace vantor {

WindowConnectionServices::WindowConnectionServices(ShellContext& context,
                                                   CatalogueController& catalogue,
                                                   BatchTestToggle& batchTest,
                                                   L2tpPreparation& l2tp, BypassRoutes& routes,
                                                   BrowserCleanup& cleanup)
    : m_context(context), m_catalogue(catalogue), m_batchTest(batchTest), m_l2tp(l2tp),
      m_routes(routes), m_cleanup(cleanup) {}

SignedInAccount WindowConnectionServices::account() const {
    return SignedInAccount{m_context.results.user, m_context.results.password,
                           m_context.results.summary};
}

// A missing area or line gives an empty string, indistinguishable here from an entry whose value
// is empty.
QString WindowConnectionServices::catalogueValue(const QString& area, const QString& line) const {
    return m_catalogue.catalogue().value(area, line).value_or(QString());
}

QString WindowConnectionServices::checkCode() const {
    // The vantor:: qualifier is needed: an unqualified checkCode would find this member, which
    // takes no arguments, and the call would not compile.
    return vantor::checkCode(m_context.results.checkKeys.firstKey,
                             m_context.results.checkKeys.secondKey, m_context.settings.protocol);
}

QString WindowConnectionServices::lineDetails(const QString& serverAddress, const QString& user,
                                              const QString& password, const QString& code) {
    return m_context.service.lineDetails(serverAddress, user, password, code);
}

L2tpReadiness WindowConnectionServices::prepareL2tp() {
    return m_l2tp.checkReadiness();
}

void WindowConnectionServices::applyRoutes() {
    m_routes.addRoutes();
}

void WindowConnectionServices::removeRoutes() {
    m_routes.removeRoutes();
}

void WindowConnectionServices::stopBatchTest() {
    m_batchTest.stopWhenOnline();
}

void WindowConnectionServices::resetExpiryReminders() {
    // Calling an empty std::function throws std::bad_function_call, so without an installed reset
    // this does nothing.
    if (m_resetReminders)
        m_resetReminders();
}

void WindowConnectionServices::cleanCookies() {
    m_cleanup.cleanCookies();
}

void WindowConnectionServices::cleanCache() {
    m_cleanup.cleanCache();
}

std::uint32_t WindowConnectionServices::countryCode() const {
    return localeCountryCode();
}

QStringList WindowConnectionServices::guardHosts() const {
    return serviceGuardHosts(m_context.settings.hosts, m_context.results.bypassAddress);
}

// Judges by the territory of the system locale, not by the language the client shows. The United
// States and Canada share 1; a territory outside the list, such as Spain, gives 0.
unsigned localeCountryCode() {
    switch (QLocale::system().territory()) {
    case QLocale::China:
        return 86;
    case QLocale::Taiwan:
        return 886;
    case QLocale::HongKong:
        return 852;
    case QLocale::Macao:
        return 853;
    case QLocale::Japan:
        return 81;
    case QLocale::SouthKorea:
        return 82;
    case QLocale::Singapore:
        return 65;
    case QLocale::UnitedStates:
    case QLocale::Canada:
        return 1;
    case QLocale::UnitedKingdom:
        return 44;
    case QLocale::Germany:
        return 49;
    case QLocale::France:
        return 33;
    default:
        return 0;
    }
}

} // namespace vantor
