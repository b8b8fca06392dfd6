#pragma once

#include "vpn/l2tp_preparation.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace vantor {

// The account that is signed in, as the connection uses it.
struct SignedInAccount {
    QString user;     // trimmed
    QString password; // trimmed
    QString summary;  // the account summary of the sign-in, shown in the connected notice
};

// What the connection asks of the rest of the program: the account, the catalogue, the account
// service, the machine's preparation, the routes, the browser. Called on the user-interface
// thread; a request may run a nested event loop.
class ConnectionServices {
public:
    virtual ~ConnectionServices() = default;

    virtual SignedInAccount account() const = 0;
    // The catalogue value of `line` in `area`; empty when there is none.
    virtual QString catalogueValue(const QString& area, const QString& line) const = 0;
    virtual QString checkCode() const = 0;
    // The service's line-details answer; empty on any failure.
    virtual QString lineDetails(const QString& serverAddress, const QString& user,
                                const QString& password, const QString& checkCode) = 0;
    // Before a mode-two dial: whether the machine can dial it, or mode one is used instead.
    virtual L2tpReadiness prepareL2tp() = 0;
    virtual void applyRoutes() = 0;  // the planned routes, when the route type asks for them
    virtual void removeRoutes() = 0; // failures are ignored
    // A batch latency test stops once the link is up; nothing when there is none.
    virtual void stopBatchTest() = 0;
    // The account check's expiry reminders start again when a link comes up or goes down.
    virtual void resetExpiryReminders() = 0;
    // The browser cleanup: cookies, then cache. Either may throw to end the change of line.
    virtual void cleanCookies() = 0;
    virtual void cleanCache() = 0;
    // The international dialing code of the user's locale, 0 when unknown.
    virtual std::uint32_t countryCode() const = 0;
    // What stays reachable outside the tunnel while the kill switch holds: the account
    // service's hosts and the bypass address (sign-in, line details and reports keep working).
    virtual QStringList guardHosts() const = 0;
};

} // namespace vantor
