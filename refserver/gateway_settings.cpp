#include "gateway_settings.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSettings>

namespace vantor::refserver {

namespace {

constexpr int maxPoolSize = 65534;

// A dotted quad other than 0.0.0.0; nothing otherwise (also for the short forms "10.77.0" or
// "167772161" that the address parser would take).
std::optional<tunnel::Ipv4> ipv4(const QString& text) {
    static const QRegularExpression dottedQuad(QStringLiteral("\\A\\d{1,3}(\\.\\d{1,3}){3}\\z"));
    if (!dottedQuad.match(text).hasMatch())
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    const tunnel::Ipv4 value = address.toIPv4Address();
    if (value == 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<GatewaySettings> readGatewaySettings(const QString& path, QString* error) {
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        *error = QStringLiteral("%1: cannot read the settings").arg(path);
        return std::nullopt;
    }
    const auto value = [&ini](const char* key) {
        return ini.value(QStringLiteral("gateway/") + QLatin1String(key)).toString().trimmed();
    };
    const auto fail = [&](const char* key, const QString& expected) {
        *error = QStringLiteral("%1: [gateway] %2 is \"%3\"; expected %4")
                     .arg(path, QLatin1String(key), value(key), expected);
        return std::nullopt;
    };
    GatewaySettings settings;
    const auto pool = ipv4(value("pool"));
    if (!pool)
        return fail("pool", QStringLiteral("the first IPv4 address handed out"));
    settings.poolFirst = *pool;
    bool ok = false;
    settings.poolSize = value("pool_size").toInt(&ok);
    if (!ok || settings.poolSize < 1 || settings.poolSize > maxPoolSize ||
        settings.poolFirst > 0xFFFFFFFFu - static_cast<tunnel::Ipv4>(settings.poolSize - 1))
        return fail(
            "pool_size",
            QStringLiteral("a whole number from 1 to %1 that stays within IPv4").arg(maxPoolSize));
    const auto own = ipv4(value("own"));
    if (!own)
        return fail("own", QStringLiteral("the gateway's own IPv4 address"));
    if (*own >= settings.poolFirst &&
        *own - settings.poolFirst < static_cast<tunnel::Ipv4>(settings.poolSize))
        return fail("own", QStringLiteral("an address outside the pool"));
    settings.ownAddress = *own;
    for (const auto& [key, target] :
         {std::pair{"dns1", &settings.primaryDns}, std::pair{"dns2", &settings.secondaryDns}}) {
        if (value(key).isEmpty())
            continue;
        const auto dns = ipv4(value(key));
        if (!dns)
            return fail(key, QStringLiteral("an IPv4 address or nothing"));
        *target = *dns;
    }
    return settings;
}

} // namespace vantor::refserver
