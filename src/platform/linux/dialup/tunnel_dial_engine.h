#pragma once

#include "platform/linux/dialup/dial_engine.h"
#include "platform/linux/dialup/sleep_watch.h"
#include "platform/linux/network/guard_addresses.h"
#include "tunnel/dial_engine.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantor {

// How the tunnel engine dials, beyond what an entry says.
struct TunnelDialOptions {
    std::uint16_t port = 1701;     // the server's L2TP port; other values for tests
    std::uint16_t pptpPort = 1723; // the server's PPTP control port; other values for tests
    std::string interfaceName = "vantor%d";
    // How long a hang-up may take to say goodbye to a peer that does not answer: short enough
    // that the port is free again within the 3 s a caller waits after hanging up.
    std::chrono::milliseconds farewellLimit{2000};
    // Where the TUN interface, the GRE socket and the routes come from (null: this process).
    std::shared_ptr<tunnel::NetworkPrivileges> privileges;
};

// The engine's dial for an entry's dial: the protocol from the VPN strategy, the encryption
// policy from the encryption type, the credentials and accepted authentication.
tunnel::DialRequest tunnelDialRequest(const DialRequest& request, const TunnelDialOptions& options);

// The dial engine of the dial-up port on top of the user-space L2TP/PPP engine: one dial at a
// time, its progress told as connection states, its failures as dial-up error codes (the engine
// numbers them the same way). A handle stays valid after its dial ended, so that its state and
// last statistics can be read, until it is hung up and the engine has let the link go, or until
// the next dial.
class TunnelDialEngine : public DialEngine {
public:
    explicit TunnelDialEngine(TunnelDialOptions options = {});
    ~TunnelDialEngine() override; // hangs up a live link, bounded by the engine's farewell limit

    int dial(const DialRequest& request, DialNotifier notifier, DialHandle& handle) override;
    int hangUp(DialHandle handle) override;
    int connectStatus(DialHandle handle, DialConnectStatus& status) override;
    QList<DialConnection> connections() override;
    int statistics(DialHandle handle, DialStatistics& statistics) override;
    int ipProjection(DialHandle handle, DialIpProjection& projection) override;
    void setTunnelDns(const QStringList& servers) override;
    int setGuard(const DialGuard& guard) override;
    int clearGuard() override;
    QString refusalReason() const override;

private:
    // Keeps and logs why the network service refused; the error that says so.
    int refusedBecause(const QString& reason);

    struct Call {
        DialHandle handle = 0;
        QString entryName;
        QString deviceType;
        QString deviceName;
        QString phoneNumber;
        int state = ras::RASCS_OpenPort;
        int error = 0;
        bool hungUp = false;
        std::optional<std::chrono::steady_clock::time_point> connectedAt;
    };
    void onProgress(DialHandle handle, const DialNotifier& notifier, tunnel::DialProgress progress,
                    int error);
    // The call behind the handle, or nothing when it is unknown or hung up and let go.
    const Call* liveCall(DialHandle handle, const tunnel::DialStatus& status) const;

    TunnelDialOptions m_options;
    mutable std::mutex m_mutex;
    Call m_call; // handle 0: none
    DialHandle m_nextHandle = 1;
    QString m_refusal;
    GuardAddresses m_guardAddresses;
    // Declared after what its callbacks touch: destroyed before it, so its thread never calls
    // back into a dead object.
    tunnel::DialEngine m_engine;
    // A wake-up from sleep checks a connected link at once.
    SleepWatch m_sleep{[this] { m_engine.checkLink(); }};
};

} // namespace vantor
