/*
 * Carries one VPN call at a time over the user-space tunnel engine, translating requests on the
 * way in and progress on the way out. dial records the call, starts the engine and returns; the
 * engine's thread then reports through onProgress, which updates the record and tells the caller.
 * That record is shared between threads and guarded by m_mutex. Queries take the engine's status
 * first and lock afterwards, so the mutex is not held during calls into the engine.
 */
#include "platform/linux/dialup/tunnel_dial_engine.h"

#include "platform/linux/dialup/dial_progress_states.h"
#include "platform/linux/dialup/dialup_log.h"
#include "support/dialup_errors.h"

#include <QHostAddress>

namespace vantor {

namespace {

QString dotted(tunnel::Ipv4 address) {
    return QHostAddress(address).toString();
}

// What CCP asks for, from the entry's encryption type. Encryption that is required never lets
// the link run clear: without MPPE the dial fails with 742.
tunnel::CcpConfig ccpFor(std::uint32_t encryptionType) {
    tunnel::CcpConfig ccp;
    switch (encryptionType) {
    case ras::ET_RequireMax:
        ccp.policy = tunnel::EncryptionPolicy::Require; // 128-bit only
        break;
    case ras::ET_Require:
        ccp.policy = tunnel::EncryptionPolicy::RequireAny; // 40 or 128 bits
        break;
    case ras::ET_Optional:
        ccp.policy = tunnel::EncryptionPolicy::Optional;
        break;
    // Any other value, including a number this switch does not know, asks for no encryption.
    default:
        ccp.policy = tunnel::EncryptionPolicy::None;
        break;
    }
    return ccp;
}

// PPTP for the strategies that name it first; L2TP otherwise. No strategy falls back to the
// other protocol after a failed dial.
tunnel::DialMode modeFor(std::uint32_t vpnStrategy) {
    return vpnStrategy == ras::VS_PptpOnly || vpnStrategy == ras::VS_PptpFirst
               ? tunnel::DialMode::Pptp
               : tunnel::DialMode::L2tp;
}

} // namespace

// Depends on its two arguments alone and touches no engine state, so the mapping can be checked
// without a dial.
tunnel::DialRequest tunnelDialRequest(const DialRequest& request,
                                      const TunnelDialOptions& options) {
    tunnel::DialRequest out;
    out.server = request.server.toStdString();
    out.port = options.port;
    out.pptpPort = options.pptpPort;
    out.mode = modeFor(request.vpnStrategy);
    out.ppp.ccp = ccpFor(request.encryptionType);
    out.interfaceName = options.interfaceName;
    out.farewellLimit = options.farewellLimit;
    out.defaultRoute = request.defaultRouteThroughLink;
    out.ppp.lcp.acceptedAuth = request.authProtocols;
    out.ppp.ipcp.requestDns = true;
    // A domain is sent the way Windows callers send it: in front of the user name.
    const QString user = request.domain.isEmpty()
                             ? request.userName
                             : request.domain + QLatin1Char('\\') + request.userName;
    // Both texts go over as UTF-8. With domain CORP and user anna the name is "CORP\anna"; without
    // a domain it is just "anna".
    out.ppp.credentials = tunnel::Credentials(user.toStdString(), request.password.toStdString());
    return out;
}

// The engine is given m_options.privileges, not options.privileges, because options has been moved
// from by then. This relies on m_options being declared before m_engine.
TunnelDialEngine::TunnelDialEngine(TunnelDialOptions options)
    : m_options(std::move(options)), m_engine(m_options.privileges) {}

// Members go in reverse order of declaration: the sleep watch first, so that no wake-up reaches a
// dead engine, then the engine, then the record its callbacks use.
TunnelDialEngine::~TunnelDialEngine() = default;

// Success means that the dial was started; how it ends is told through the notifier. On any
// failure the handle is 0 and the notifier is not kept for later.
int TunnelDialEngine::dial(const DialRequest& request, DialNotifier notifier, DialHandle& handle) {
    handle = 0;
    // Without a broker to ask, or one that turns this user away, the dial fails at once and
    // says why, before anything is set up.
    if (m_options.privileges) {
        if (const int problem = m_options.privileges->unavailable(); problem != 0)
            return problem;
    }
    // A link still in use refuses the new dial at once. One that was hung up gets the farewell
    // limit plus a second of margin, so 3 s with the default of 2000 ms. The mutex is released
    // before that wait, because the engine's thread needs it in onProgress to finish.
    if (m_engine.status().active) {
        bool hungUp = false;
        {
            std::lock_guard lock(m_mutex);
            hungUp = m_call.hungUp;
        }
        // A call that was hung up lets go of the engine once its goodbyes are sent (they are
        // acknowledged in the background): the next dial waits for that instead of being
        // refused.
        if (!hungUp || !m_engine.waitUntilFree(m_options.farewellLimit + std::chrono::seconds(1)))
            return dialup_error::DialInProgress;
    }
    {
        std::lock_guard lock(m_mutex);
        // The record is filled before the engine starts, since onProgress ignores calls whose
        // handle does not match and would lose the first states. Replacing it also ends the
        // validity of the previous handle.
        m_call = Call{};
        // Numbering starts at 1, which leaves 0 free to mean no call.
        m_call.handle = m_nextHandle++;
        m_call.entryName = request.entryName;
        m_call.deviceType = request.deviceType;
        m_call.deviceName = request.deviceName;
        m_call.phoneNumber = request.server;
        handle = m_call.handle;
    }
    // Copied because handle refers to the caller's variable, which may be gone when the engine's
    // thread runs the callback.
    const DialHandle dialed = handle;
    auto notify = [this, dialed, notifier = std::move(notifier)](tunnel::DialProgress progress,
                                                                 int error) {
        onProgress(dialed, notifier, progress, error);
    };
    // When the engine does not start, the record is emptied again, so the handle just given out
    // does not stay valid.
    if (!m_engine.dial(tunnelDialRequest(request, m_options), std::move(notify))) {
        qCWarning(lcDialup).noquote()
            << "the dial engine could not start a dial for the entry" << request.entryName;
        std::lock_guard lock(m_mutex);
        m_call = Call{};
        handle = 0;
        return dialup_error::NoTunDevice;
    }
    return dialup_error::Success;
}

// Engine thread: stores the state, then tells the caller each state reached.
void TunnelDialEngine::onProgress(DialHandle handle, const DialNotifier& notifier,
                                  tunnel::DialProgress progress, int error) {
    // One step of the engine can stand for several connection states, or for none.
    const std::vector<int> states = rasConnStatesFor(progress);
    // The engine's lock is not held while it notifies: its status can be read here.
    if (error == dialup_error::NetworkServiceRefused)
        refusedBecause(QString::fromStdString(m_engine.status().refusal));
    {
        std::lock_guard lock(m_mutex);
        // A late report from an earlier call must not change the record of the current one. Its
        // own notifier is still told below, with its own handle.
        if (m_call.handle == handle) {
            if (!states.empty())
                m_call.state = states.back();
            // A later report without an error does not wipe an earlier one, so connectStatus can
            // still tell why the call failed.
            if (error != 0)
                m_call.error = error;
            if (progress == tunnel::DialProgress::Connected)
                m_call.connectedAt = std::chrono::steady_clock::now();
        }
    }
    // The mutex is released by now, so a notifier may call connectStatus or hangUp; under the lock
    // that would deadlock, as std::mutex is not recursive.
    if (!notifier)
        return;
    // The error goes with the last state alone. Three states with error 691 are told as 0, 0 and
    // 691, so the caller does not take the call for failed before its final state.
    for (std::size_t i = 0; i < states.size(); ++i)
        notifier(handle, states[i], i + 1 == states.size() ? error : 0);
}

// The caller must hold m_mutex, and the pointer is good only while it does. A failed call that was
// not hung up still counts, and a hung-up one counts while the engine is active.
const TunnelDialEngine::Call* TunnelDialEngine::liveCall(DialHandle handle,
                                                         const tunnel::DialStatus& status) const {
    // An empty record has handle 0 too, so without the first test a caller passing 0 would match
    // it.
    if (handle == 0 || m_call.handle != handle)
        return nullptr;
    if (m_call.hungUp && !status.active)
        return nullptr;
    return &m_call;
}

int TunnelDialEngine::hangUp(DialHandle handle) {
    const tunnel::DialStatus status = m_engine.status();
    {
        std::lock_guard lock(m_mutex);
        if (!liveCall(handle, status))
            return dialup_error::InvalidHandle;
        // Marked before the engine is told, so that a dial arriving in between waits for the link
        // to go instead of being refused.
        m_call.hungUp = true;
    }
    m_engine.hangUp();
    return dialup_error::Success;
}

// State and error come from the record rather than the engine, so they can still be read after the
// call has ended.
int TunnelDialEngine::connectStatus(DialHandle handle, DialConnectStatus& status) {
    const tunnel::DialStatus engineStatus = m_engine.status();
    std::lock_guard lock(m_mutex);
    const Call* call = liveCall(handle, engineStatus);
    if (!call)
        return dialup_error::InvalidHandle;
    status.state = call->state;
    status.error = call->error;
    status.deviceType = call->deviceType;
    status.deviceName = call->deviceName;
    status.phoneNumber = call->phoneNumber;
    return dialup_error::Success;
}

// Stricter than the other queries: a call that ended without a hang-up keeps a valid handle but is
// not listed, because the engine is no longer active.
QList<DialConnection> TunnelDialEngine::connections() {
    const tunnel::DialStatus status = m_engine.status();
    std::lock_guard lock(m_mutex);
    const Call* call = liveCall(m_call.handle, status);
    if (!call || !status.active)
        return {};
    return {DialConnection{call->handle, call->entryName, call->deviceType, call->deviceName}};
}

int TunnelDialEngine::statistics(DialHandle handle, DialStatistics& statistics) {
    const tunnel::DialStatus status = m_engine.status();
    std::lock_guard lock(m_mutex);
    const Call* call = liveCall(handle, status);
    if (!call)
        return dialup_error::InvalidHandle;
    statistics.bytesSent = status.statistics.bytesSent;
    statistics.bytesReceived = status.statistics.bytesReceived;
    // Stays 0 until Connected is reported. The steady clock keeps a change of the system time from
    // bending the duration.
    statistics.connectedMilliseconds =
        call->connectedAt ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - *call->connectedAt)
                                .count()
                          : 0;
    return dialup_error::Success;
}

int TunnelDialEngine::ipProjection(DialHandle handle, DialIpProjection& projection) {
    const tunnel::DialStatus status = m_engine.status();
    std::lock_guard lock(m_mutex);
    if (!liveCall(handle, status))
        return dialup_error::InvalidHandle;
    const tunnel::LinkProjection& link = status.projection;
    // A local address of 0 means that none has been agreed yet. The caller's projection is left as
    // it was in that case.
    if (link.localAddress == 0)
        return dialup_error::ProjectionNotComplete;
    projection.clientAddress = dotted(link.localAddress);
    projection.serverAddress = dotted(link.peerAddress);
    projection.dnsServers.clear();
    for (const tunnel::Ipv4 dns : {link.primaryDns, link.secondaryDns})
        if (dns != 0)
            projection.dnsServers << dotted(dns);
    projection.encryption = QString::fromStdString(link.encryption);
    projection.interfaceName = QString::fromStdString(link.interfaceName);
    projection.tunnelDns.clear();
    for (const tunnel::Ipv4 dns : link.tunnelDns)
        projection.tunnelDns << dotted(dns);
    projection.dnsProblem = QString::fromStdString(link.dnsProblem);
    return dialup_error::Success;
}

// All or nothing: the engine is called once the whole list has parsed, so one host name or IPv6
// address among valid servers changes nothing. An empty list is passed on as an empty list.
void TunnelDialEngine::setTunnelDns(const QStringList& servers) {
    std::vector<tunnel::Ipv4> addresses;
    for (const QString& text : servers) {
        QHostAddress address;
        if (!address.setAddress(text.trimmed()) ||
            address.protocol() != QAbstractSocket::IPv4Protocol) {
            // A list the resolver cannot take is no choice at all: the line's servers stay.
            qCWarning(lcDialup) << "not an IPv4 DNS server, the VPN's DNS stays as it is:" << text;
            return;
        }
        addresses.push_back(address.toIPv4Address());
    }
    m_engine.setDnsServers(std::move(addresses));
}

int TunnelDialEngine::setGuard(const DialGuard& guard) {
    if (!m_options.privileges) {
        qCWarning(lcDialup) << "no network privileges to keep the guard with";
        return dialup_error::NoTunDevice;
    }
    QStringList unresolved;
    // Names that do not resolve are logged and left out; the guard is still set with the rest.
    const tunnel::GuardState state = m_guardAddresses.stateFor(guard, &unresolved);
    if (!unresolved.isEmpty())
        qCWarning(lcDialup).noquote()
            << "the guard leaves out names that do not resolve:" << unresolved.join(u' ');
    if (const std::string error = m_options.privileges->setGuard(state); !error.empty()) {
        qCWarning(lcDialup).noquote()
            << "the guard cannot be set:" << QString::fromStdString(error);
        // A refusal by the network service keeps its reason for refusalReason; other failures are
        // reported as NoTunDevice.
        if (m_options.privileges->refusalError() == dialup_error::NetworkServiceRefused)
            return refusedBecause(QString::fromStdString(error));
        return dialup_error::NoTunDevice;
    }
    return dialup_error::Success;
}

// Takes m_mutex itself, so callers must not hold it. The reason stays until the next refusal
// replaces it; a later successful dial does not clear it.
int TunnelDialEngine::refusedBecause(const QString& reason) {
    qCWarning(lcDialup).noquote() << dialupErrorText(dialup_error::NetworkServiceRefused, reason);
    std::lock_guard lock(m_mutex);
    m_refusal = reason;
    return dialup_error::NetworkServiceRefused;
}

QString TunnelDialEngine::refusalReason() const {
    std::lock_guard lock(m_mutex);
    return m_refusal;
}

// Succeeds without privileges as well, since setGuard cannot have set anything then.
int TunnelDialEngine::clearGuard() {
    if (m_options.privileges)
        m_options.privileges->clearGuard();
    return dialup_error::Success;
}

} // namespace vantor
