#pragma once

#include "gateway_directory.h"
#include "gateway_settings.h"
#include "store.h"
#include "tunnel/gateway/line_gateway.h"
#include "tunnel/ppp/mppe_offer.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace vantor::refserver {

struct GatewayOptions {
    bool enabled = true;
    std::uint16_t port = 1701; // 0: any free port (tests without privileges)
};

// One line gateway's state, as the control API reports it.
struct GatewayLineState {
    QString line;
    std::uint16_t port = 0;
    tunnel::GatewayStatus status;
    tunnel::GatewayFaults faults;
};

// The L2TP servers of the catalogue's lines: one line gateway on every line address that is
// local to this process's network namespace. Safe to call from any thread.
class LineGateways {
public:
    LineGateways(Store& store, std::function<qint64()> now, GatewayOptions options,
                 GatewaySettings settings);
    ~LineGateways(); // hangs up every caller first
    LineGateways(const LineGateways&) = delete;
    LineGateways& operator=(const LineGateways&) = delete;

    bool enabled() const { return m_options.enabled; }
    // Reads accounts, passwords and lines again (after any change of them).
    void refresh();
    // Starts a gateway on the address unless one runs there. An address that cannot be served
    // (not a local IPv4 address of this namespace, the port taken) is logged once and skipped:
    // the service goes on without it.
    void lineAdded(const QString& address);

    // Empty, or why not (no gateway on that line).
    // The line's faults, its PPTP faults and the MPPE it offers from now on.
    QString setFaults(const QString& line, const tunnel::GatewayFaults& faults,
                      const tunnel::PptpFaults& pptpFaults, tunnel::MppeOffer offer);
    QString drop(const QString& line);
    std::vector<GatewayLineState> state() const;

private:
    Store& m_store;
    GatewayOptions m_options;
    GatewaySettings m_settings;
    GatewayDirectory m_directory;
    mutable std::mutex m_mutex;
    std::map<QString, std::unique_ptr<tunnel::LineGateway>> m_gateways;
    std::set<QString> m_unserved; // addresses already logged as not served
};

} // namespace vantor::refserver
