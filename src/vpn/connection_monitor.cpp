// The monitor of a dial: its end (connected, failed, timed out), the connected notice and the
// statistics line.

#include "support/language.h"
#include "support/pumped_wait.h"
#include "vpn/connection_controller.h"
#include "vpn/link_texts.h"
#include "vpn/vpn_log.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

namespace vantor {

void ConnectionController::dialupstatusTimer() {
    const int state = m_link.value();
    if (state == ras::RASCS_Connected)
        connectedActions(true);
    else if (isDialFailure(state))
        failureActions(state);
}

void ConnectionController::connectedActions(bool includingEntryAndTimers) {
    m_record.connected = true;
    m_views.com_game->setEnabled(false);
    setStatus(text("Connected", "连接成功"));
    m_views.statePanel->setText(text("Connected", "服务器连接成功"));
    m_views.btn_speed->setEnabled(false);
    m_views.vt1->setEnabled(false);
    enableTimer(m_views.rast12);
    m_views.btn_disconn->setEnabled(true);
    if (m_record.credentialSource == CredentialSource::ServiceIssued) {
        enableTimer(m_views.statuscheck);
        enableTimer(m_views.datecheck);
    } else {
        m_views.statuscheck->stop();
    }
    if (!includingEntryAndTimers)
        return;
    // The link stays up; only the temporary entry leaves the phonebook.
    m_dialup.deleteEntry(m_record.entryName);
    enableTimer(m_views.autodialstatus);
    m_views.dialupcheck->stop();
    m_views.dialupstatus->stop();
    call(m_hooks.resetExpiryReminders);
}

void ConnectionController::failureActions(int code) {
    setStatus(dialFailureText(code, m_language));
    removeRoutesIfApplied();
    restoreIdleLayout();
    closePreviousConnection();
    for (QTimer* timer : {m_views.rast12, m_views.statuscheck, m_views.datecheck,
                          m_views.dialupcheck, m_views.dialupstatus})
        timer->stop();
    call(m_hooks.resetExpiryReminders);
    restartAutomaticChange();
    releaseGuardUnlessPending();
}

void ConnectionController::restartAutomaticChange() {
    const auto interval = autoChangeIntervalMs(m_runtime);
    if (!interval || !m_views.autochangeline->isActive())
        return;
    m_views.autochangeline->stop();
    pumpedWait(1000);
    m_views.autochangeline->setInterval(*interval);
    autochangelineTimer();
    enableTimer(m_views.autochangeline);
}

void ConnectionController::dialupcheckTimer() {
    const int state = m_link.query(m_dialup, m_record.handle);
    if (state == ras::RASCS_Connected) {
        connectedActions(false);
        enableTimer(m_views.autodialstatus);
    } else {
        m_record.connected = false;
        setStatus(text("Unable to connect, please replace the other line retry",
                       "不能连接，请更换其它线路再试"));
        removeRoutesIfApplied();
        restoreIdleLayout();
        closePreviousConnection();
        for (QTimer* timer : {m_views.rast12, m_views.statuscheck, m_views.datecheck})
            timer->stop();
    }
    m_dialup.deleteEntry(m_record.entryName);
    restartAutomaticChange();
    m_views.dialupcheck->stop();
    call(m_hooks.resetExpiryReminders);
    if (!m_record.connected)
        releaseGuardUnlessPending();
}

QString ConnectionController::connectedNotice() const {
    const SignedInAccount account = call(m_hooks.account);
    if (m_language.index() == Language::English)
        return QStringLiteral("UserName:") + account.user + QLatin1Char('\n') + account.summary;
    return m_language.chinese(QStringLiteral("用户名:")) + account.user + QLatin1Char('\n') +
           m_language.chinese(account.summary);
}

void ConnectionController::Timer2Timer() {
    const QString notice = connectedNotice();
    if (m_link.value() != ras::RASCS_Connected)
        return; // keeps ticking, harmlessly, until a dial connects
    setStatus(text("Connected", "连接成功"), false);
    m_views.statePanel->setText(text("Connected", "服务器连接成功"));
    if (flagOn(m_runtime.taskmincheck))
        call(m_hooks.minimizeToTray);
    const QString caption = call(m_hooks.windowCaption);
    call(m_hooks.trayHint, caption);
    call(m_hooks.trayBalloon, caption, notice);
    m_views.Timer2->stop();
    call(m_hooks.stopBatchTest);
}

void ConnectionController::rast12Timer() {
    if (m_link.value() != ras::RASCS_Connected)
        return;
    DialStatistics statistics;
    m_dialup.getConnectionStatistics(m_record.handle, statistics);
    const qint64 online = m_record.dialStartTime.msecsTo(QDateTime::currentDateTime());
    const QString line =
        statisticsLine(statistics.bytesSent, statistics.bytesReceived, online, m_language);
    m_views.statisticsPanel->setText(line);
    m_views.datalabel->setText(line);
    for (QLabel* label : {m_views.datalabel, m_views.statuslabel, m_views.linelabel})
        paint(label, Qt::red);
}

} // namespace vantor
