// Taking connections down and putting new ones up without the user choosing a line: the
// disconnect, drop detection with automatic redial, and the automatic and one-key change.

#include "support/language.h"
#include "support/pumped_wait.h"
#include "vpn/connection_controller.h"
#include "vpn/vpn_log.h"

#include <QAbstractItemModel>
#include <QTimer>

namespace vantor {

namespace {
// Drop detection stops after each redial from this many redials of a run on, and comes back
// only when a redial connects.
constexpr int RedialLimit = 200;
} // namespace

void ConnectionController::btn_disconnClick() {
    disconnectProcedure(false);
}

void ConnectionController::btn_disconn2Click() {
    disconnectProcedure(true);
}

void ConnectionController::removeRoutesIfApplied() {
    if (!m_record.routesApplied)
        return;
    m_services.removeRoutes();
    m_record.routesApplied = false;
}

void ConnectionController::disconnectProcedure(bool rotation) {
    setStatus(text("disconnecting....", "正在断开"), false);
    restoreIdleLayout();
    m_view.releaseGameControls();
    if (rotation)
        removeRoutesIfApplied();
    m_view.setLabelText(ConnectionLabel::StatePanel, text("Disconnected", "连接已断开"));
    setStatus(text("Disconected", "连接已经断开"), false);
    m_view.paintLabel(ConnectionLabel::Line, LabelInk::Blue);
    m_view.paintLabel(ConnectionLabel::Data, LabelInk::Blue);
    if (!rotation)
        removeRoutesIfApplied();
    restoreIdleLayout();
    m_timers.dialupcheck->stop();
    m_timers.autodialstatus->stop();
    closePreviousConnection();
    if (!rotation) {
        m_timers.autochangeline->stop();
        releaseGuard(); // the user's disconnect, or a connect that failed: idle
        m_view.disconnected();
    }
}

void ConnectionController::autodialstatusTimer() {
    int reason = 0;
    if (m_link.queryState(m_dialup, m_record.handle, &reason) != ras::RASCS_Disconnected)
        return;
    // The link dropped.
    qCInfo(lcVpn) << "the link dropped, error" << reason;
    m_record.connected = false;
    setStatus(text("Disconnected", "已断开连接"));
    m_view.trayBalloon(text("Status Info", "断开提示"),
                       text("vpn is disconnected", "已经断开连接"));
    removeRoutesIfApplied();
    restoreIdleLayout();
    closePreviousConnection();
    for (QTimer* timer :
         {m_timers.rast12, m_timers.statuscheck, m_timers.datecheck, m_timers.dialupcheck})
        timer->stop();
    m_services.resetExpiryReminders();
    m_view.linkDropped(reason, reason != 0 ? m_dialup.errorString(reason) : QString());

    if (flagOn(m_runtime.redialcheck)) {
        qCInfo(lcVpn) << "the link dropped; redialing";
        btn_connClick();
        ++m_redials;
        bool number = false;
        const int seconds = m_runtime.redialtime.toInt(&number);
        if (!m_runtime.redialtime.isEmpty() && number && seconds > 0 && seconds <= 2'000'000)
            m_timers.autodialstatus->setInterval(seconds * 1000);
    }
    if (m_redials >= RedialLimit)
        m_timers.autodialstatus->stop();
    if (!flagOn(m_runtime.redialcheck))
        releaseGuardUnlessPending(); // a drop without a redial
}

bool ConnectionController::cleanBrowser() {
    try {
        m_services.cleanCookies();
        m_services.cleanCache();
        return true;
    } catch (const std::exception& error) {
        qCWarning(lcVpn) << "browser cleanup failed:" << error.what();
    } catch (...) {
        qCWarning(lcVpn) << "browser cleanup failed";
    }
    return false;
}

void ConnectionController::autochangelineTimer() {
    if (!flagOn(m_runtime.aclcheck))
        return;
    setStatus(text("ready to connect next line...", "正在准备连接下一条线路"));
    pumpedWait(1000);
    btn_disconn2Click();
    if (flagOn(m_runtime.acldelcheck)) {
        setStatus(text("cleaning IE cache and cookies", "正在清理缓存和cookies"));
        pumpedWait(1000);
        if (!cleanBrowser())
            return; // the link stays down until the next tick
    }
    nextLineFromRotationBase();
    m_view.lineChanging(m_view.currentLine());
    pumpedWait(2000);
    btn_conn2Click();
}

void ConnectionController::onechangelineClick() {
    // A second press during the change's waits would start a second rotation inside the first.
    if (!m_changing.run([this] { runOneKeyChange(); }))
        qCDebug(lcVpn) << "one-key change ignored: a change is under way";
}

void ConnectionController::runOneKeyChange() {
    if (m_timers.onechangetime->isActive()) {
        m_view.warningBox(text("You replace the IP too much, do not tired, please wait a moment",
                               "你更换IP太频繁了，别累坏了，请稍等一下即可"));
        return;
    }
    if (flagOn(m_runtime.shortcutkeycheck)) {
        setStatus(text("ready to connect next line...", "正在准备连接下一条线路"));
        pumpedWait(2000);
        if (flagOn(m_runtime.shortcutdelcheck)) {
            setStatus(text("cleaning IE cache and cookies", "正在清理缓存和cookies"));
            pumpedWait(1000);
            if (!cleanBrowser())
                return; // before the disconnect, and before the cooldown starts
        }
        m_view.focusLineList();
        m_record.rotationBase = m_view.focusedLine();
        btn_disconn2Click();
        nextLineFromRotationBase();
        m_view.lineChanging(m_view.currentLine());
        pumpedWait(2000);
        btn_conn2Click();
    }
    enableTimer(m_timers.onechangetime);
}

void ConnectionController::onechangetimeTimer() {
    pumpedWait(12000);
    m_timers.onechangetime->stop();
}

void ConnectionController::nextLineFromRotationBase() {
    const QAbstractItemModel* model = m_view.lineOrder();
    if (!model || model->rowCount() == 0) {
        m_view.clearCurrentLine();
        return;
    }
    const QPersistentModelIndex& base = m_record.rotationBase;
    QModelIndex next;
    if (base.isValid() && base.model() == model && base.row() + 1 < model->rowCount())
        next = model->index(base.row() + 1, 0);
    else
        next = model->index(0, 0);
    m_view.focusLine(next);
    m_record.rotationBase = next;
    m_view.selectLine(next.data(Qt::DisplayRole).toString());
}

} // namespace vantor
