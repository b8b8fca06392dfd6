// The guard of a connection: from the press of the connect button through dialing, connected,
// each change of line, a drop and its redial, until the client is idle with nothing pending, the
// dial-up layer keeps traffic from leaving outside the tunnel (IPv6 always; IPv4 too with the
// kill switch). It is set again as the line becomes known, and replaced in one step, so it never
// opens between two states of one connection.

#include "vpn/connection_controller.h"
#include "vpn/vpn_log.h"

#include <QTimer>

namespace vantor {

void ConnectionController::holdGuard(const QString& serverAddress, DialMode mode) {
    DialGuard guard;
    guard.killSwitch = killSwitchOn(m_runtime);
    guard.server = serverAddress;
    guard.pptp = mode == DialMode::One;
    guard.allowedHosts = m_services.guardHosts();
    if (const int code = m_dialup.setGuard(guard); code != 0) {
        // The dial goes on: with the kill switch on, the table of the state before stays closed.
        qCWarning(lcVpn) << "the guard could not be set:" << code;
        return;
    }
    m_guardHeld = true;
}

void ConnectionController::releaseGuard() {
    if (!m_guardHeld)
        return;
    m_dialup.clearGuard();
    m_guardHeld = false;
}

void ConnectionController::releaseGuardUnlessPending() {
    const bool redialPending = flagOn(m_runtime.redialcheck) && m_timers.autodialstatus->isActive();
    if (!redialPending && !m_timers.autochangeline->isActive())
        releaseGuard();
}

} // namespace vantor
