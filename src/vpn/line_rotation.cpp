// Taking connections down and putting new ones up without the user choosing a line: the
// disconnect, drop detection with automatic redial, and the automatic and one-key change.

#include "support/language.h"
#include "support/pumped_wait.h"
#include "vpn/connection_controller.h"
#include "vpn/vpn_log.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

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
    call(m_hooks.removeRoutes);
    m_record.routesApplied = false;
}

void ConnectionController::disconnectProcedure(bool rotation) {
    setStatus(text("disconnecting....", "正在断开"), false);
    restoreIdleLayout();
    m_views.com_game->setEnabled(true);
    m_views.btn_zz->setEnabled(true);
    if (rotation)
        removeRoutesIfApplied();
    m_views.statePanel->setText(text("Disconnected", "连接已断开"));
    setStatus(text("Disconected", "连接已经断开"), false);
    paint(m_views.linelabel, Qt::blue);
    paint(m_views.datalabel, Qt::blue);
    if (!rotation)
        removeRoutesIfApplied();
    restoreIdleLayout();
    m_views.dialupcheck->stop();
    m_views.autodialstatus->stop();
    closePreviousConnection();
    if (!rotation) {
        m_views.autochangeline->stop();
        releaseGuard(); // the user's disconnect, or a connect that failed: idle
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
    call(m_hooks.trayBalloon, text("Status Info", "断开提示"),
         text("vpn is disconnected", "已经断开连接"));
    removeRoutesIfApplied();
    restoreIdleLayout();
    closePreviousConnection();
    for (QTimer* timer :
         {m_views.rast12, m_views.statuscheck, m_views.datecheck, m_views.dialupcheck})
        timer->stop();
    call(m_hooks.resetExpiryReminders);

    if (flagOn(m_runtime.redialcheck)) {
        qCInfo(lcVpn) << "the link dropped; redialing";
        btn_connClick();
        ++m_redials;
        bool number = false;
        const int seconds = m_runtime.redialtime.toInt(&number);
        if (!m_runtime.redialtime.isEmpty() && number && seconds > 0 && seconds <= 2'000'000)
            m_views.autodialstatus->setInterval(seconds * 1000);
    }
    if (m_redials >= RedialLimit)
        m_views.autodialstatus->stop();
    if (!flagOn(m_runtime.redialcheck))
        releaseGuardUnlessPending(); // a drop without a redial
}

bool ConnectionController::cleanBrowser() {
    try {
        call(m_hooks.cleanCookies);
        call(m_hooks.cleanCache);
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
    pumpedWait(2000);
    btn_conn2Click();
}

void ConnectionController::onechangelineClick() {
    // A second press during the change's waits would start a second rotation inside the first.
    if (!m_changing.run([this] { runOneKeyChange(); }))
        qCDebug(lcVpn) << "one-key change ignored: a change is under way";
}

void ConnectionController::runOneKeyChange() {
    if (m_views.onechangetime->isActive()) {
        call(m_hooks.warningBox,
             text("You replace the IP too much, do not tired, please wait a moment",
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
        m_views.vt1->setFocus();
        m_record.rotationBase = m_views.vt1->currentIndex();
        btn_disconn2Click();
        nextLineFromRotationBase();
        pumpedWait(2000);
        btn_conn2Click();
    }
    enableTimer(m_views.onechangetime);
}

void ConnectionController::onechangetimeTimer() {
    pumpedWait(12000);
    m_views.onechangetime->stop();
}

void ConnectionController::nextLineFromRotationBase() {
    QAbstractItemModel* model = m_views.vt1->model();
    if (!model || model->rowCount() == 0) {
        m_views.IPAddrTxt->setCurrentIndex(-1);
        return;
    }
    const QPersistentModelIndex& base = m_record.rotationBase;
    QModelIndex next;
    if (base.isValid() && base.model() == model && base.row() + 1 < model->rowCount())
        next = model->index(base.row() + 1, 0);
    else
        next = model->index(0, 0);
    m_views.vt1->setCurrentIndex(next);
    m_record.rotationBase = next;
    const QString name = next.data(Qt::DisplayRole).toString();
    m_views.IPAddrTxt->setCurrentIndex(m_views.IPAddrTxt->findText(name, Qt::MatchExactly));
}

} // namespace vantor
