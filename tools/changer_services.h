#pragma once

#include "catalogue/catalogue_text.h"
#include "vpn/connection_services.h"

namespace vantor {
class ServiceRequests;
struct ProtocolSettings;
struct ServiceHosts;
struct SignInResults;
} // namespace vantor

namespace vantor::dialcli {

// What the connection core asks of the rest of the program, for the line changer: the signed-in
// account, its catalogue and the account service as the window has them. There is no window
// around it: no planned routes (no route type is chosen), no batch test, no browser to clean,
// and the machine needs no L2TP preparation (the dial-up engine speaks L2TP itself).
class ChangerServices : public ConnectionServices {
public:
    ChangerServices(const SignInResults& results, const Catalogue& catalogue,
                    ServiceRequests& service, const ProtocolSettings& protocol,
                    const ServiceHosts& hosts)
        : m_results(results), m_catalogue(catalogue), m_service(service), m_protocol(protocol),
          m_hosts(hosts) {}

    // The account check's reminders, once the checks exist.
    void setExpiryReminderReset(std::function<void()> reset) {
        m_resetReminders = std::move(reset);
    }

    SignedInAccount account() const override;
    QString catalogueValue(const QString& area, const QString& line) const override;
    QString checkCode() const override;
    QString lineDetails(const QString& serverAddress, const QString& user, const QString& password,
                        const QString& checkCode) override;
    L2tpReadiness prepareL2tp() override { return L2tpReadiness::Ready; }
    void applyRoutes() override {}
    void removeRoutes() override {}
    void stopBatchTest() override {}
    void resetExpiryReminders() override;
    void cleanCookies() override {}
    void cleanCache() override {}
    // Only a phonebook entry of the dial-up layer carries it; the line changer has no locale to
    // speak of.
    std::uint32_t countryCode() const override { return 0; }
    QStringList guardHosts() const override;

private:
    const SignInResults& m_results;
    const Catalogue& m_catalogue;
    ServiceRequests& m_service;
    const ProtocolSettings& m_protocol;
    const ServiceHosts& m_hosts;
    std::function<void()> m_resetReminders;
};

} // namespace vantor::dialcli
