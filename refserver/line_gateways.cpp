#include "line_gateways.h"

#include "tunnel/ppp/mppe_offer.h"

#include <QHostAddress>
#include <QLoggingCategory>

namespace vantor::refserver {

Q_LOGGING_CATEGORY(lcGateway, "vantor.refserver.gateway", QtInfoMsg)

LineGateways::LineGateways(Store& store, std::function<qint64()> now, GatewayOptions options,
                           GatewaySettings settings)
    : m_store(store), m_options(options), m_settings(settings), m_directory(std::move(now)) {}

LineGateways::~LineGateways() {
    std::map<QString, std::unique_ptr<tunnel::LineGateway>> gateways;
    {
        std::lock_guard lock(m_mutex);
        gateways.swap(m_gateways);
    }
    // Every gateway says goodbye to its callers at once; then each waits for its own.
    for (auto& [address, gateway] : gateways)
        gateway->dropAll();
    gateways.clear();
}

void LineGateways::refresh() {
    if (m_options.enabled)
        m_directory.refresh(m_store);
}

void LineGateways::lineAdded(const QString& address) {
    if (!m_options.enabled)
        return;
    refresh();
    std::lock_guard lock(m_mutex);
    if (m_gateways.contains(address) || m_unserved.contains(address))
        return;
    QString problem;
    const QHostAddress host(address);
    if (host.protocol() != QAbstractSocket::IPv4Protocol) {
        problem = QStringLiteral("not an IPv4 address");
    } else {
        tunnel::GatewayConfig config;
        config.address = address.toStdString();
        config.port = m_options.port;
        config.ownAddress = m_settings.ownAddress;
        config.poolFirst = m_settings.poolFirst;
        config.poolSize = m_settings.poolSize;
        config.primaryDns = m_settings.primaryDns;
        config.secondaryDns = m_settings.secondaryDns;
        config.requiredAuth = m_directory.authFor(address);
        config.lookup = [this, address](std::string_view dialUser) {
            return m_directory.lookup(address, dialUser);
        };
        // Like the service's real line servers: MPPE offered in both modes, and PPTP beside L2TP
        // (TCP 1723, or a free port when the L2TP port is a free one; it needs raw sockets for
        // GRE, so without root it is off and says so once).
        config.ppp.ccp = tunnel::ccpConfigFor(tunnel::MppeOffer::Either);
        config.pptp.enabled = true;
        config.pptp.port = m_options.port == 0 ? 0 : 1723;
        config.log = [address](const std::string& line) {
            qCInfo(lcGateway, "%s: %s", qPrintable(address), line.c_str());
        };
        auto gateway = std::make_unique<tunnel::LineGateway>(std::move(config));
        const std::string error = gateway->start();
        if (error.empty()) {
            qCDebug(lcGateway, "line gateway on %s:%u", qPrintable(address), gateway->port());
            m_gateways.emplace(address, std::move(gateway));
            return;
        }
        // Binding fails for an address that is not local to this namespace.
        problem = QString::fromStdString(error);
    }
    m_unserved.insert(address);
    qCWarning(lcGateway, "no line gateway on %s (%s); the service goes on without it",
              qPrintable(address), qPrintable(problem));
}

QString LineGateways::setFaults(const QString& line, const tunnel::GatewayFaults& faults,
                                const tunnel::PptpFaults& pptpFaults, tunnel::MppeOffer offer) {
    std::lock_guard lock(m_mutex);
    const auto found = m_gateways.find(line);
    if (found == m_gateways.end())
        return QStringLiteral("no line gateway on \"%1\"").arg(line);
    found->second->setFaults(faults);
    found->second->setPptpFaults(pptpFaults);
    found->second->setEncryptionOffer(offer);
    return {};
}

QString LineGateways::drop(const QString& line) {
    std::lock_guard lock(m_mutex);
    const auto found = m_gateways.find(line);
    if (found == m_gateways.end())
        return QStringLiteral("no line gateway on \"%1\"").arg(line);
    found->second->dropAll();
    return {};
}

std::vector<GatewayLineState> LineGateways::state() const {
    std::lock_guard lock(m_mutex);
    std::vector<GatewayLineState> lines;
    for (const auto& [address, gateway] : m_gateways)
        lines.push_back({address, gateway->port(), gateway->status(), gateway->faults()});
    return lines;
}

} // namespace vantor::refserver
