#pragma once

#include "accounts.h"
#include "line_gateways.h"
#include "listeners.h"
#include "runtime_state.h"
#include "store.h"
#include "support/text_codec.h"

#include <QJsonObject>
#include <QString>

namespace vantor::refserver {

// The result of one administrative change: an error message, or what it produced.
struct AdminResult {
    QString error;
    QJsonObject value;
    bool ok() const { return error.isEmpty(); }
};

// The changes a test can make to the running service, from JSON objects. The control API and
// the scenario file both use them, so a scenario file is a list of control requests.
class Admin {
public:
    Admin(RuntimeState& state, Listeners& listeners, Accounts& accounts, Store& store,
          const AnsiCodec& codec, LineGateways& gateways);

    // {"bypass","version","mode","node","download","flag"}: the fields given are replaced.
    AdminResult setNetwork(const QJsonObject& request);
    // {"registrationOpen": bool, "trialDays": n, "liveWindowSeconds": n, "clockOffsetSeconds": n}
    AdminResult setSettings(const QJsonObject& request);
    // {"listener": "check" | "address:port", "running": bool}
    AdminResult setListener(const QJsonObject& request);
    // {"listener", "path", "status", "delayMs", "body" | "bodyBase64", "times"} -> {"id"}
    AdminResult addFault(const QJsonObject& request);
    AdminResult removeFault(int id);
    void clearFaults();
    // {"user", "password", "days" (<= 0: run out), "freeTest": bool, "maxOnline": n}
    AdminResult addAccount(const QJsonObject& request);
    // {"number", "password", "days", "validDays" (<= 0: expired card)}
    AdminResult addCard(const QJsonObject& request);
    // {"area", "areaEn", "name", "nameEn", "address", "onlineRate", "mark",
    //  "answer": "own" | "issued" | "user", "dialUser", "dialPassword"}
    AdminResult addLine(const QJsonObject& request);
    // {"line", "refuseAuth", "refuseIpcp", "silent": bool, "delayMs": n,
    //  "onlyAuth": "pap" | "chap" | "mschapv2" | null}: the line gateway's faults from now on
    // (a field left out is no fault).
    AdminResult setGatewayFaults(const QJsonObject& request);
    // {"line"}: the line gateway ends every link now.
    AdminResult dropGatewayLinks(const QJsonObject& request);
    // {"lines": [{"line", "port", "calls", "connected", "linksOpened", "faults"}]}
    QJsonObject gatewayState() const;
    // {"settings": {}, "network": {}, "accounts": [], "cards": [], "lines": [],
    //  "gatewayFaults": [], "faults": [], "listeners": []}, applied in that order; stops at the
    //  first error.
    AdminResult applyScenario(const QJsonObject& scenario);

    // Listeners, announcement, settings and faults as they are now.
    QJsonObject state() const;

private:
    RuntimeState& m_state;
    Listeners& m_listeners;
    Accounts& m_accounts;
    Store& m_store;
    const AnsiCodec& m_codec;
    LineGateways& m_gateways;
};

} // namespace vantor::refserver
