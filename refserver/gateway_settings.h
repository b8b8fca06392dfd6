#pragma once

#include "tunnel/ppp/ipcp.h"

#include <QString>
#include <optional>

namespace vantor::refserver {

// The [gateway] section of the settings, read by the service alone: the addresses the line
// gateways hand out on every line.
//
//   [gateway]
//   pool=10.77.0.10      ; callers get pool, pool + 1, ... (pool_size addresses)
//   pool_size=200
//   own=10.77.0.1        ; the gateway's end of every link; it answers pings
//   dns1=10.77.0.53      ; DNS servers given to callers that ask (empty: none)
//   dns2=10.77.1.53
struct GatewaySettings {
    tunnel::Ipv4 poolFirst = 0;
    int poolSize = 0;
    tunnel::Ipv4 ownAddress = 0;
    tunnel::Ipv4 primaryDns = 0;
    tunnel::Ipv4 secondaryDns = 0;
};

// The section from the settings file; nothing, with the reason in `error`, when it is missing
// or wrong.
std::optional<GatewaySettings> readGatewaySettings(const QString& path, QString* error);

} // namespace vantor::refserver
