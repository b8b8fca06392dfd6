#pragma once

#include "vpn/connection_services.h"

#include <functional>

namespace vantor {

class BatchTestToggle;
class BrowserCleanup;
class BypassRoutes;
class CatalogueController;
class L2tpPreparation;
struct ShellContext;

// What the connection asks of the signed-in client: the sign-in's account and check keys, the
// line catalogue and its batch test, the account service, the L2TP preparation, the bypass
// routes, the browser cleanup and the service's hosts.
class WindowConnectionServices final : public ConnectionServices {
public:
    WindowConnectionServices(ShellContext& context, CatalogueController& catalogue,
                             BatchTestToggle& batchTest, L2tpPreparation& l2tp,
                             BypassRoutes& routes, BrowserCleanup& cleanup);

    // The account checks' reminders, once they exist (none in a run without a dial-up port).
    void setExpiryReminderReset(std::function<void()> reset) {
        m_resetReminders = std::move(reset);
    }

    SignedInAccount account() const override;
    QString catalogueValue(const QString& area, const QString& line) const override;
    QString checkCode() const override;
    QString lineDetails(const QString& serverAddress, const QString& user, const QString& password,
                        const QString& checkCode) override;
    L2tpReadiness prepareL2tp() override;
    void applyRoutes() override;
    void removeRoutes() override;
    void stopBatchTest() override;
    void resetExpiryReminders() override;
    void cleanCookies() override;
    void cleanCache() override;
    std::uint32_t countryCode() const override;
    QStringList guardHosts() const override;

private:
    ShellContext& m_context;
    CatalogueController& m_catalogue;
    BatchTestToggle& m_batchTest;
    L2tpPreparation& m_l2tp;
    BypassRoutes& m_routes;
    BrowserCleanup& m_cleanup;
    std::function<void()> m_resetReminders;
};

// The international dialing code of the user's locale (86 for China), 0 when unknown.
unsigned localeCountryCode();

} // namespace vantor
