// The connect sequence: from the current line of the catalogue to a dial that is under way.

#include "service/line_decoding.h"
#include "support/dialup_errors.h"
#include "support/language.h"
#include "support/pumped_wait.h"
#include "support/split.h"
#include "vpn/connection_controller.h"
#include "vpn/connection_names.h"
#include "vpn/dial_credentials.h"
#include "vpn/vpn_log.h"

#include <QDeadlineTimer>
#include <QTimer>

namespace vantor {

namespace {
constexpr int HangUpPollMs = 50;
constexpr int HangUpLimitMs = 3000;
constexpr int PiecesOfALine = 5;
} // namespace

void ConnectionController::btn_connClick() {
    connectSequence(false);
}

void ConnectionController::btn_conn2Click() {
    connectSequence(true);
}

void ConnectionController::rb_pptpClick() {
    m_view.setLabelText(ConnectionLabel::Protocol, text("Protocol: Mode one", "模式: 模式一"));
}

void ConnectionController::rb_lp2pClick() {
    m_view.setLabelText(ConnectionLabel::Protocol, text("Protocol: Mode two", "模式: 模式二"));
}

void ConnectionController::lockConnectControls() {
    m_view.setConnectControlsEnabled(false);
}

void ConnectionController::restoreIdleLayout() {
    m_view.setConnectControlsEnabled(true);
    m_timers.rast12->stop();
    m_timers.statuscheck->stop();
    m_timers.datecheck->stop();
    m_record.connected = false;
}

void ConnectionController::connectSequence(bool rotation) {
    // The sequence waits for the service and for hang-ups with the event loop running; a second
    // connect meanwhile (the tray, the line menu, a redial tick) is ignored.
    if (!m_connecting.run([&] { runConnectSequence(rotation); }))
        qCDebug(lcVpn) << "connect ignored: a connect is under way";
}

void ConnectionController::runConnectSequence(bool rotation) {
    // 1-2: the rotation base, and a current line.
    m_record.rotationBase = m_view.focusedLine();
    if (m_view.currentLine().trimmed().isEmpty()) {
        m_view.focusCurrentLineChoice();
        return;
    }
    // 3: locked while connecting; closed outside the tunnel from here (the line comes below).
    lockConnectControls();
    holdGuard(QString(), m_view.selectedMode());
    m_record.connected = false;
    closePreviousConnection();

    // 4-5: the line's catalogue value: its address and mark.
    const QString lineName = m_view.currentLine();
    const QString value = m_services.catalogueValue(m_view.currentArea(), lineName);
    if (value.isEmpty()) {
        m_view.messageBox(text("Error occurred, please close the program to run",
                               "发生错误，请关闭程序再重新运行"));
        return; // the controls stay locked until the user disconnects
    }
    const QStringList fields = splitPieces(value, QStringLiteral(","), PiecesOfALine);
    const QString serverAddress = decodeLineAddress(fields.at(0), m_protocol);
    const QString mark = fields.at(3);

    // 6: progress.
    m_view.setLabelText(ConnectionLabel::StatePanel, text("Connecting....", "正在建立连接"));
    setStatus(text("Connecting...", "正在建立连接"), false);
    m_view.setLabelText(ConnectionLabel::Line, text("Line:", "连接线路：") + lineName);

    // 7-9: the entry's defaults, mode two's check of the machine, the device.
    const DialEntry defaults = defaultDialEntry(m_services.countryCode());
    DialMode mode = m_view.selectedMode();
    if (mode == DialMode::Two) {
        // The user was told when the machine's dial-up settings cannot be reached: mode one.
        if (m_services.prepareL2tp() == L2tpReadiness::UsePptp)
            mode = DialMode::One;
    }
    const QString deviceName = dialDeviceName(mode, m_language);

    // 10-11: the check code; the server in the record, and its carrier let through.
    const QString checkCode = m_services.checkCode();
    m_record.serverAddress = serverAddress;
    holdGuard(serverAddress, mode);

    // 12: the credentials, by the line's mark or from the service.
    const SignedInAccount account = m_services.account();
    DialLogin login;
    if (const auto own = accountLoginForMark(mark, account.user, account.password)) {
        login = *own;
    } else {
        const QString answer =
            m_services.lineDetails(serverAddress, account.user, account.password, checkCode);
        const LineDetails details =
            readLineDetails(answer, account.user, account.password, m_protocol);
        if (details.verdict == LineDetails::Verdict::Empty) {
            disconnectProcedure(false);
            setStatus(
                text("network quality is poor, please try connecting again or try again later",
                     "服务器繁忙或此时网络质量差，请更换线路或稍后再试"),
                false);
            return;
        }
        if (details.verdict == LineDetails::Verdict::NoUserName) {
            m_view.messageBox(
                text("Unable to query the server line information, please try connecting again "
                     "or try again later.",
                     "无法向服务器查询线路信息，请重新尝试连接或稍后再试."));
            disconnectProcedure(false);
            return;
        }
        login = details.login;
    }
    m_record.credentialSource = login.source;

    // 13: names of this connect.
    m_record.entryName = connectEntryName(QDateTime::currentDateTime());
    m_record.connectionId = connectionIdentifier(QDateTime::currentDateTime(), randomDigit);

    // 14-15: options, then the routes once.
    const DialEntry entry =
        connectEntry(defaults, mode, deviceName, serverAddress,
                     strongEncryption(m_view.enhancedEncryption(), deviceName, m_language));
    if (!m_record.routesApplied) {
        if (m_view.routeTypeIndex() == 0 || !m_view.routeTypeText().isEmpty())
            m_services.applyRoutes();
        m_record.routesApplied = true;
    }

    // 16-17: the entry and its credentials.
    if (m_dialup.setEntryProperties(m_record.entryName, entry) != 0) {
        showHelpMessage();
        disconnectProcedure(false);
        return;
    }
    DialCredentials credentials;
    credentials.mask = ras::RASCM_UserName | (login.password.isEmpty() ? 0u : ras::RASCM_Password);
    credentials.userName = login.userName;
    credentials.password = login.password;
    if (m_dialup.setCredentials(m_record.entryName, credentials, false) != 0) {
        showHelpMessage();
        disconnectProcedure(false);
        return;
    }

    // 18-19: the dial, with the credentials as stored.
    m_record.handle = 0;
    DialCredentials stored;
    stored.mask = ras::RASCM_UserName | ras::RASCM_Password | ras::RASCM_Domain;
    int error = m_dialup.getCredentials(m_record.entryName, stored);
    if (error == 0) {
        DialParams params;
        params.entryName = m_record.entryName;
        params.userName = stored.userName;
        params.password = stored.password;
        params.domain = stored.domain;
        error = m_dialup.dial(params, m_link.newDial(), m_record.handle);
    }
    if (error != 0) {
        showDialStartError(error);
        restoreIdleLayout();
        closePreviousConnection();
        releaseGuardUnlessPending();
        return;
    }

    // 20: the dial is under way; the monitor takes over.
    enableTimer(m_timers.dialupstatus);
    enableTimer(m_timers.Timer2);
    m_view.setConnectButtonEnabled(false);
    enableTimer(m_timers.rast12);
    enableTimer(m_timers.dialupcheck);
    m_view.setLabelText(ConnectionLabel::Data, QString());
    m_record.dialStartTime = QDateTime::currentDateTime();

    // 21: automatic change, armed by the user's connect only.
    if (!rotation) {
        if (const auto interval = autoChangeIntervalMs(m_runtime)) {
            m_timers.autochangeline->setInterval(*interval);
            enableTimer(m_timers.autochangeline);
        }
    }
}

void ConnectionController::showDialStartError(int code) {
    const QString reason = dialStartErrorText(code);
    setStatus(text("Error cole:", "错误代码") + QString::number(code) + QLatin1Char('-') + reason,
              false);
    m_view.dialFailed(code, reason);
}

QString ConnectionController::dialStartErrorText(int code) const {
    // What the user can do about a dial that cannot even start, in the user's language.
    switch (code) {
    case dialup_error::NetworkServiceNotRunning:
        return text("Vantor's network service is not running: start it with \"systemctl start "
                    "vantor-netd.socket\".",
                    "Vantor 的网络服务没有运行：请用 \"systemctl start vantor-netd.socket\" "
                    "启动它。");
    case dialup_error::NotInNetworkGroup:
        return text("This user is not in the group vantor: add the user to the group, then log "
                    "in again.",
                    "此用户不在 vantor 组中：请把用户加入该组，然后重新登录。");
    default:
        return m_dialup.errorString(code);
    }
}

void ConnectionController::showHelpMessage() {
    if (m_language.index() == Language::English) {
        m_view.messageBox(QStringLiteral(
            "Unable to establish a connection, please try one or more of the following "
            "operation:\r\n\r\n1、Your computer is the first use of L2TP protocol to login, "
            "please reboot your computer.\r\n\r\n2、The window7 system, the need to close the "
            "client, then right click the client file select run as Administrator\r\n\r\n3、"
            "Open computer control panel -> open administrative tools -> Open Service -> "
            "Telephony and server is set to automatic and start\r\n\r\n4、To reopen the "
            "client software"));
        return;
    }
    // Each line converted on its own for Traditional, joined again.
    const QStringList lines = {
        QStringLiteral("无法建立连接，请您尝试以下其中一种或多种操作:"),
        QStringLiteral("1、您的电脑是第一次使用L2TP协议登录，请您重新启动电脑即可"),
        QStringLiteral("2、window7系统，需关闭客户端，再以右键单击客户端文件选择以管理员身份运行"),
        QStringLiteral(
            "3、打开电脑控制面板-->打开管理工具--->打开服务--->把Telephony及server设为自动并启动"),
        QStringLiteral("4、关闭客户端后重新打开")};
    QStringList shown;
    for (const QString& line : lines)
        shown << m_language.chinese(line);
    m_view.messageBox(shown.join(QStringLiteral("\r\n\r\n")));
}

void ConnectionController::hangUpAndWait(DialHandle handle) {
    m_dialup.hangUp(handle);
    const QDeadlineTimer deadline(HangUpLimitMs);
    while (!deadline.hasExpired()) {
        const int state = m_link.query(m_dialup, handle);
        if (state == ras::RASCS_Disconnected || state == LinkState::QueryFailed)
            break;
        if (!pumpedWait(HangUpPollMs))
            break;
    }
}

void ConnectionController::closePreviousConnection() {
    if (m_record.handle != 0) {
        hangUpAndWait(m_record.handle);
        m_record.handle = 0;
    }
    if (m_dialup.validateEntryName(m_record.entryName) != 0) {
        QList<DialConnection> connections;
        if (m_dialup.enumConnections(connections) == 0 && !connections.isEmpty() &&
            connections.first().entryName == m_record.entryName)
            hangUpAndWait(connections.first().handle);
        m_dialup.deleteEntry(m_record.entryName);
    }
}

} // namespace vantor
