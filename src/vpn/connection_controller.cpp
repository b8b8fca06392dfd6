// The connection's own parts: its timers with their design intervals, the texts in the user's
// language, and the status line.

#include "vpn/connection_controller.h"

#include "support/language.h"
#include "vpn/vpn_log.h"

#include <QTimer>
#include <exception>

namespace vantor {

ConnectionController::ConnectionController(ConnectionView& view, ConnectionServices& services,
                                           const Language& language, DialupPort& dialup,
                                           const ProtocolSettings& protocol,
                                           ConnectionRecord& record, RuntimeSettings& runtime,
                                           QObject* parent)
    : QObject(parent), m_view(view), m_services(services), m_language(language), m_dialup(dialup),
      m_protocol(protocol), m_runtime(runtime), m_record(record) {
    const auto timer = [this](const char* name, int intervalMs) {
        auto* t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(intervalMs);
        return t;
    };
    m_timers.Timer2 = timer("Timer2", 1000);
    m_timers.dialupstatus = timer("dialupstatus", 1000);
    m_timers.dialupcheck = timer("dialupcheck", 14000);
    m_timers.rast12 = timer("rast12", 4000);
    m_timers.statuscheck = timer("statuscheck", 218000);
    m_timers.datecheck = timer("datecheck", 900000);
    m_timers.autodialstatus = timer("autodialstatus", 20000);
    m_timers.autochangeline = timer("autochangeline", 30000);
    m_timers.onechangetime = timer("onechangetime", 15000);
    // m_link goes before QObject's destructor removes the queued calls, and takes the wake-up
    // away first: no call can be queued for a controller that is gone.
    m_link.setWake([this] { wakeForLinkChange(); });
}

void ConnectionController::runHandlersOnTicks() {
    // Nothing a handler raises goes back into the event loop; the failure is logged by name.
    const auto onTick = [this](QTimer* timer, const char* name,
                               void (ConnectionController::*handler)()) {
        connect(timer, &QTimer::timeout, this, [this, name, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& error) {
                qCWarning(lcVpn) << name << "failed:" << error.what();
            } catch (...) {
                qCWarning(lcVpn) << name << "failed";
            }
        });
    };
    onTick(m_timers.dialupstatus, "dialupstatusTimer", &ConnectionController::dialupstatusTimer);
    onTick(m_timers.dialupcheck, "dialupcheckTimer", &ConnectionController::dialupcheckTimer);
    onTick(m_timers.Timer2, "Timer2Timer", &ConnectionController::Timer2Timer);
    onTick(m_timers.rast12, "rast12Timer", &ConnectionController::rast12Timer);
    onTick(m_timers.autodialstatus, "autodialstatusTimer",
           &ConnectionController::autodialstatusTimer);
    onTick(m_timers.autochangeline, "autochangelineTimer",
           &ConnectionController::autochangelineTimer);
    onTick(m_timers.onechangetime, "onechangetimeTimer", &ConnectionController::onechangetimeTimer);
}

bool ConnectionController::changeCoolingDown() const {
    return m_timers.onechangetime->isActive();
}

QString ConnectionController::text(const char* english, const char* simplified) const {
    return m_language.pick(QString::fromUtf8(english), QString::fromUtf8(simplified));
}

void ConnectionController::enableTimer(QTimer* timer) {
    if (!timer->isActive())
        timer->start();
}

void ConnectionController::setStatus(const QString& status, bool red) {
    if (red)
        m_view.paintLabel(ConnectionLabel::Status, LabelInk::Red);
    // The status label's story in the log: what the user saw, and when (never a secret).
    if (m_view.labelText(ConnectionLabel::Status) != status)
        qCInfo(lcVpn).noquote() << "status:" << status;
    m_view.setLabelText(ConnectionLabel::Status, status);
}

} // namespace vantor
