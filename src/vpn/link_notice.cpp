// The monitor woken by the dial-up layer: a change of the link reaches the user-interface thread
// as a queued call, so "connected", a failure's reason and a drop show as the link changes, not
// up to a timer interval later.

#include "vpn/connection_controller.h"
#include "vpn/vpn_log.h"

#include <QMetaObject>
#include <QTimer>
#include <exception>

namespace vantor {

void ConnectionController::wakeForLinkChange() {
    // The handler reads the latest state when it runs, so one queued call covers every
    // notification before it; a burst of them queues no more than one.
    if (m_wakePending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this, [this] { linkChanged(); }, Qt::QueuedConnection);
}

void ConnectionController::linkChanged() {
    m_wakePending.store(false);
    // Each check runs only while its timer would run it, so the notice changes when the layout
    // changes, never what it changes to. A handler's nested waits may deliver the next notice.
    try {
        if (m_timers.dialupstatus->isActive())
            dialupstatusTimer();
        if (m_timers.Timer2->isActive() && m_link.value() == ras::RASCS_Connected)
            Timer2Timer();
        // A link that was up and reads otherwise now: drop detection looks at once.
        if (m_timers.autodialstatus->isActive() && m_record.connected &&
            m_link.value() != ras::RASCS_Connected)
            autodialstatusTimer();
    } catch (const std::exception& error) {
        qCWarning(lcVpn) << "the check after a change of the link failed:" << error.what();
    } catch (...) {
        qCWarning(lcVpn) << "the check after a change of the link failed";
    }
}

} // namespace vantor
