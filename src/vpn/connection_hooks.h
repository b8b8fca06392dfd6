#pragma once

#include "vpn/l2tp_preparation.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace vantor {

// The account that is signed in, as the connection uses it.
struct SignedInAccount {
    QString user;     // trimmed
    QString password; // trimmed
    QString summary;  // the account summary of the sign-in, shown in the connected notice
};

// What the connection asks of the rest of the program. The owner fills every hook; one left
// empty is a programming error that the connection reports once in the log and then skips.
struct ConnectionHooks {
    std::function<SignedInAccount()> account;
    // The catalogue value of `line` in `area`; empty when there is none.
    std::function<QString(const QString& area, const QString& line)> catalogueValue;
    std::function<QString()> checkCode;
    // The service's line-details answer; empty on any failure.
    std::function<QString(const QString& serverAddress, const QString& user,
                          const QString& password, const QString& checkCode)>
        lineDetails;
    std::function<L2tpReadiness()> prepareL2tp;
    std::function<void()> applyRoutes;  // the planned routes, when the route type asks for them
    std::function<void()> removeRoutes; // failures are ignored
    std::function<void()> stopBatchTest;
    std::function<void()> resetExpiryReminders;
    std::function<void(const QString& title, const QString& text)> trayBalloon;
    std::function<void(const QString& hint)> trayHint;
    std::function<void()> minimizeToTray;
    std::function<QString()> windowCaption;
    std::function<void(const QString& text)> messageBox; // plain, OK, the application title
    std::function<void(const QString& text)> warningBox; // warning icon, OK
    // The browser cleanup: cookies, then cache. Either may throw to end the rotation silently.
    std::function<void()> cleanCookies;
    std::function<void()> cleanCache;
    std::function<std::uint32_t()> countryCode;
    // What stays reachable outside the tunnel while the kill switch holds: the account
    // service's hosts and the bypass address (sign-in, line details and reports keep working).
    std::function<QStringList()> guardHosts;
};

} // namespace vantor
