// The monitor of a dial: its end (connected, failed, timed out), the connected notice and the
// statistics line.

#include "support/language.h"
#include "support/pumped_wait.h"
#include "vpn/connection_controller.h"
#include "vpn/link_texts.h"
#include "vpn/vpn_log.h"

#include <QTimer>

namespace vantor {

void ConnectionController::dialupstatusTimer() {
    const int state = m_link.value();
    if (state == ras::RASCS_Connected)
        connectedActions(true);
    else if (isDialFailure(state))
        failureActions(state);
}

void ConnectionController::connectedActions(bool includingEntryAndTimers) {
    const bool wasUp = m_record.connected;
    m_record.connected = true;
    m_view.showConnectedControls();
    setStatus(text("Connected", "连接成功"));
    m_view.setLabelText(ConnectionLabel::StatePanel, text("Connected", "服务器连接成功"));
    enableTimer(m_timers.rast12);
    if (m_record.credentialSource == CredentialSource::ServiceIssued) {
        enableTimer(m_timers.statuscheck);
        enableTimer(m_timers.datecheck);
    } else {
        m_timers.statuscheck->stop();
    }
    if (!wasUp)
        m_view.linkUp(connectedLink());
    if (!includingEntryAndTimers)
        return;
    // The link stays up; only the temporary entry leaves the phonebook.
    m_dialup.deleteEntry(m_record.entryName);
    enableTimer(m_timers.autodialstatus);
    m_timers.dialupcheck->stop();
    m_timers.dialupstatus->stop();
    m_services.resetExpiryReminders();
}

ConnectedLink ConnectionController::connectedLink() const {
    ConnectedLink link;
    link.line = m_view.currentLine();
    DialIpProjection projection;
    if (m_dialup.getIpProjection(m_record.handle, projection) == 0) {
        link.localAddress = projection.clientAddress;
        link.remoteAddress = projection.serverAddress;
        link.interfaceName = projection.interfaceName;
    }
    return link;
}

void ConnectionController::failureActions(int code) {
    const QString reason = dialFailureText(code, m_language);
    setStatus(reason);
    removeRoutesIfApplied();
    restoreIdleLayout();
    closePreviousConnection();
    for (QTimer* timer : {m_timers.rast12, m_timers.statuscheck, m_timers.datecheck,
                          m_timers.dialupcheck, m_timers.dialupstatus})
        timer->stop();
    m_services.resetExpiryReminders();
    m_view.dialFailed(code, reason);
    restartAutomaticChange();
    releaseGuardUnlessPending();
}

void ConnectionController::restartAutomaticChange() {
    const auto interval = autoChangeIntervalMs(m_runtime);
    if (!interval || !m_timers.autochangeline->isActive())
        return;
    m_timers.autochangeline->stop();
    pumpedWait(1000);
    m_timers.autochangeline->setInterval(*interval);
    autochangelineTimer();
    enableTimer(m_timers.autochangeline);
}

void ConnectionController::dialupcheckTimer() {
    const int state = m_link.query(m_dialup, m_record.handle);
    if (state == ras::RASCS_Connected) {
        connectedActions(false);
        enableTimer(m_timers.autodialstatus);
    } else {
        m_record.connected = false;
        const QString reason = text("Unable to connect, please replace the other line retry",
                                    "不能连接，请更换其它线路再试");
        setStatus(reason);
        removeRoutesIfApplied();
        restoreIdleLayout();
        closePreviousConnection();
        for (QTimer* timer : {m_timers.rast12, m_timers.statuscheck, m_timers.datecheck})
            timer->stop();
        m_view.dialFailed(state, reason);
    }
    m_dialup.deleteEntry(m_record.entryName);
    restartAutomaticChange();
    m_timers.dialupcheck->stop();
    m_services.resetExpiryReminders();
    if (!m_record.connected)
        releaseGuardUnlessPending();
}

QString ConnectionController::connectedNotice() const {
    const SignedInAccount account = m_services.account();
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
    m_view.setLabelText(ConnectionLabel::StatePanel, text("Connected", "服务器连接成功"));
    if (flagOn(m_runtime.taskmincheck))
        m_view.minimizeToTray();
    const QString caption = m_view.windowCaption();
    m_view.trayHint(caption);
    m_view.trayBalloon(caption, notice);
    m_timers.Timer2->stop();
    m_services.stopBatchTest();
}

void ConnectionController::rast12Timer() {
    if (m_link.value() != ras::RASCS_Connected)
        return;
    DialStatistics statistics;
    m_dialup.getConnectionStatistics(m_record.handle, statistics);
    const qint64 online = m_record.dialStartTime.msecsTo(QDateTime::currentDateTime());
    const QString line =
        statisticsLine(statistics.bytesSent, statistics.bytesReceived, online, m_language);
    m_view.setLabelText(ConnectionLabel::StatisticsPanel, line);
    m_view.setLabelText(ConnectionLabel::Data, line);
    for (const ConnectionLabel label :
         {ConnectionLabel::Data, ConnectionLabel::Status, ConnectionLabel::Line})
        m_view.paintLabel(label, LabelInk::Red);
}

} // namespace vantor
