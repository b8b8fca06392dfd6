#pragma once

#include "support/dialup_port.h"
#include "support/settings.h"
#include "support/waiting_action.h"
#include "vpn/connect_entry.h"
#include "vpn/connection_record.h"
#include "vpn/connection_services.h"
#include "vpn/connection_timers.h"
#include "vpn/connection_view.h"
#include "vpn/link_state.h"
#include "vpn/runtime_settings.h"

#include <QObject>
#include <QStringList>
#include <atomic>

class QTimer;

namespace vantor {

class Language;

// The VPN connection: the connect sequence, the monitor that turns the dial's outcome into the
// connected or idle layout, the disconnect, drop detection and redial, and the automatic and
// one-key change of line. It knows no widget: what shows it and what the user chose is the
// view (the main window, or the headless line changer), what it asks is the services. It owns
// its timers. Runs on the user-interface thread; the dial-up layer's notifications store the
// link state that the timers read, and wake the monitor at once (linkChanged) so the layout
// follows the link without waiting for a tick.
//
// The handlers keep the names of the window's commands and timers; their bodies live in
// connect_sequence.cpp, connection_monitor.cpp and line_rotation.cpp.
class ConnectionController : public QObject {
    Q_OBJECT

public:
    // The record belongs to the connection's owner, who hands it to the others that read it.
    // The view and the services outlive the controller.
    ConnectionController(ConnectionView& view, ConnectionServices& services,
                         const Language& language, DialupPort& dialup,
                         const ProtocolSettings& protocol, ConnectionRecord& record,
                         RuntimeSettings& runtime, QObject* parent = nullptr);

    // From now on each tick of a timer runs its handler (statuscheck and datecheck excepted:
    // theirs belong to the account checks). Until then the timers tick without effect, so a
    // test can run the handlers itself.
    void runHandlersOnTicks();

    const ConnectionTimers& timers() const { return m_timers; }
    // A one-key change was made less than about 27 seconds ago: the next one is refused.
    bool changeCoolingDown() const;

    ConnectionRecord& record() { return m_record; }
    const ConnectionRecord& record() const { return m_record; }
    const LinkState& linkState() const { return m_link; }
    int redialCount() const { return m_redials; }

    // Connect sequence and its rotation form, without arming the automatic change.
    void btn_connClick();
    void btn_conn2Click();
    // Hangs up and deletes what the last connect left behind.
    void closePreviousConnection();
    // The connect controls enabled, the disconnect button not, statistics and reports stopped.
    void restoreIdleLayout();
    void rb_pptpClick();
    void rb_lp2pClick();

    void dialupstatusTimer();
    void dialupcheckTimer();
    // The checks of the running monitor timers, run as soon as the dial-up layer reports a
    // change of the link instead of at their next tick: the dial's outcome (dialupstatus), the
    // connected notice (Timer2), a drop (autodialstatus). The timers keep ticking as before.
    void linkChanged();
    void Timer2Timer();
    void rast12Timer();

    // Disconnect procedure and its rotation form.
    void btn_disconnClick();
    void btn_disconn2Click();
    void autodialstatusTimer();
    void autochangelineTimer();
    void onechangelineClick();
    void onechangetimeTimer();

private:
    // connect_sequence.cpp
    void connectSequence(bool rotation);
    void runConnectSequence(bool rotation);
    void lockConnectControls();
    void hangUpAndWait(DialHandle handle);
    void showDialStartError(int code);
    void showHelpMessage();

    // connection_guard.cpp: what may leave outside the tunnel, held from the connect until the
    // client is idle with nothing pending.
    void holdGuard(const QString& serverAddress, DialMode mode);
    void releaseGuard();
    // Released unless a redial or an automatic change of line is still to come.
    void releaseGuardUnlessPending();

    // link_notice.cpp: on the dial-up layer's thread.
    void wakeForLinkChange();

    // connection_monitor.cpp
    void connectedActions(bool includingEntryAndTimers);
    ConnectedLink connectedLink() const;
    void failureActions(int code);
    void restartAutomaticChange();
    QString connectedNotice() const;

    // line_rotation.cpp
    void disconnectProcedure(bool rotation);
    void removeRoutesIfApplied();
    bool cleanBrowser(); // false when the cleanup threw
    void nextLineFromRotationBase();
    void runOneKeyChange();

    // Texts, timers and labels.
    QString text(const char* english, const char* simplified) const;
    QString dialStartErrorText(int code) const;
    static void
    enableTimer(QTimer* timer); // starts it unless it runs (a running one keeps its phase)
    void setStatus(const QString& text, bool red = true);

    ConnectionView& m_view;
    ConnectionServices& m_services;
    const Language& m_language;
    DialupPort& m_dialup;
    const ProtocolSettings m_protocol;
    RuntimeSettings& m_runtime;
    ConnectionRecord& m_record;
    ConnectionTimers m_timers;
    LinkState m_link;
    WaitingAction m_connecting; // the sequence waits (service, preparation, hang-ups)
    WaitingAction m_changing;   // a one-key change waits before and after its disconnect
    int m_redials = 0;          // automatic redials of this run, never reset
    bool m_guardHeld = false;
    // A queued linkChanged not yet run: a burst of notifications wakes the monitor once.
    std::atomic<bool> m_wakePending{false};
};

} // namespace vantor
