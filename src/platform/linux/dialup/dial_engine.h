#pragma once

#include "support/dialup_port.h"
#include "tunnel/ppp/auth_protocol.h"

#include <QList>
#include <QString>
#include <cstdint>

namespace vantor {

// One dial as the engine sees it: everything taken from the phonebook entry and the dial
// parameters, already checked.
struct DialRequest {
    QString entryName;
    QString server;                       // host name or address to dial
    std::uint32_t vpnStrategy = 0;        // ras::VS_*
    std::uint32_t encryptionType = 0;     // ras::ET_*
    bool defaultRouteThroughLink = false; // RASEO_RemoteDefaultGateway
    tunnel::AuthSet authProtocols;
    QString userName;
    QString password;
    QString domain;
    QString deviceType;
    QString deviceName;
};

// The part of the dial-up layer that really connects: it runs the dials on a thread of its own
// and reports through the notifier. LinuxDialup hands it the dials and the per-connection
// queries; the answers are 0 or dial-up error codes as DialupPort's.
class DialEngine {
public:
    virtual ~DialEngine() = default;

    // Starts the dial and returns at once with its handle.
    virtual int dial(const DialRequest& request, DialNotifier notifier, DialHandle& handle) = 0;
    virtual int hangUp(DialHandle handle) = 0;
    virtual int connectStatus(DialHandle handle, DialConnectStatus& status) = 0;
    virtual QList<DialConnection> connections() = 0;
    virtual int statistics(DialHandle handle, DialStatistics& statistics) = 0;
    virtual int ipProjection(DialHandle handle, DialIpProjection& projection) = 0;
    // The DNS servers of the VPN adapter: every dial that routes all traffic through its link
    // resolves names through these instead of the line's, from now on (empty: the line's again).
    virtual void setTunnelDns(const QStringList& servers) { (void)servers; }
    // The guard of the connection (see DialupPort), kept across this engine's dials.
    virtual int setGuard(const DialGuard& guard) = 0;
    virtual int clearGuard() = 0;
    // What the network service said when it last refused something (error 712), for the text of
    // that error; empty when it never did.
    virtual QString refusalReason() const { return {}; }
};

} // namespace vantor
