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

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>

namespace vantor {

namespace {
constexpr int HangUpPollMs = 50;
constexpr int HangUpLimitMs = 3000;
constexpr int PiecesOfALine = 5;
} // namespace

ConnectionController::ConnectionController(const ConnectionViews& views, const Language& language,
                                           DialupPort& dialup, const ProtocolSettings& protocol,
                                           ConnectionRecord& record, RuntimeSettings& runtime,
                                           ConnectionHooks hooks, QObject* parent)
    : QObject(parent), m_views(views), m_language(language), m_dialup(dialup), m_protocol(protocol),
      m_runtime(runtime), m_hooks(std::move(hooks)), m_record(record) {
    // m_link goes before QObject's destructor removes the queued calls, and takes the wake-up
    // away first: no call can be queued for a controller that is gone.
    m_link.setWake([this] { wakeForLinkChange(); });
}

QStringList ConnectionController::missingHooks() const {
    QStringList missing;
    const auto check = [&missing](const auto& hook, const char* name) {
        if (!hook)
            missing << QLatin1String(name);
    };
    check(m_hooks.account, "account");
    check(m_hooks.catalogueValue, "catalogueValue");
    check(m_hooks.checkCode, "checkCode");
    check(m_hooks.lineDetails, "lineDetails");
    check(m_hooks.prepareL2tp, "prepareL2tp");
    check(m_hooks.applyRoutes, "applyRoutes");
    check(m_hooks.removeRoutes, "removeRoutes");
    check(m_hooks.stopBatchTest, "stopBatchTest");
    check(m_hooks.resetExpiryReminders, "resetExpiryReminders");
    check(m_hooks.trayBalloon, "trayBalloon");
    check(m_hooks.trayHint, "trayHint");
    check(m_hooks.minimizeToTray, "minimizeToTray");
    check(m_hooks.windowCaption, "windowCaption");
    check(m_hooks.messageBox, "messageBox");
    check(m_hooks.warningBox, "warningBox");
    check(m_hooks.cleanCookies, "cleanCookies");
    check(m_hooks.cleanCache, "cleanCache");
    check(m_hooks.countryCode, "countryCode");
    check(m_hooks.guardHosts, "guardHosts");
    return missing;
}

QString ConnectionController::text(const char* english, const char* simplified) const {
    return m_language.pick(QString::fromUtf8(english), QString::fromUtf8(simplified));
}

void ConnectionController::enableTimer(QTimer* timer) {
    if (!timer->isActive())
        timer->start();
}

void ConnectionController::paint(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

void ConnectionController::setStatus(const QString& status, bool red) {
    if (red)
        paint(m_views.statuslabel, Qt::red);
    // The status label's story in the log: what the user saw, and when (never a secret).
    if (m_views.statuslabel->text() != status)
        qCInfo(lcVpn).noquote() << "status:" << status;
    m_views.statuslabel->setText(status);
}

void ConnectionController::btn_connClick() {
    connectSequence(false);
}

void ConnectionController::btn_conn2Click() {
    connectSequence(true);
}

void ConnectionController::rb_pptpClick() {
    m_views.protocollabel->setText(text("Protocol: Mode one", "模式: 模式一"));
}

void ConnectionController::rb_lp2pClick() {
    m_views.protocollabel->setText(text("Protocol: Mode two", "模式: 模式二"));
}

DialMode ConnectionController::selectedMode() const {
    return m_views.rb_lp2p->isChecked() ? DialMode::Two : DialMode::One;
}

void ConnectionController::setConnectControlsEnabled(bool enabled) {
    for (QWidget* control :
         {static_cast<QWidget*>(m_views.IPAddrTxt), static_cast<QWidget*>(m_views.AreaTxt2),
          static_cast<QWidget*>(m_views.routetype), static_cast<QWidget*>(m_views.sCheckBox1),
          static_cast<QWidget*>(m_views.btn_conn), static_cast<QWidget*>(m_views.rb_pptp),
          static_cast<QWidget*>(m_views.rb_lp2p), static_cast<QWidget*>(m_views.cesu),
          static_cast<QWidget*>(m_views.btn_speed), static_cast<QWidget*>(m_views.vt1),
          static_cast<QWidget*>(m_views.linenametxt),
          static_cast<QWidget*>(m_views.linenamesearch)})
        control->setEnabled(enabled);
    m_views.btn_disconn->setEnabled(!enabled);
}

void ConnectionController::lockConnectControls() {
    setConnectControlsEnabled(false);
}

void ConnectionController::restoreIdleLayout() {
    setConnectControlsEnabled(true);
    m_views.rast12->stop();
    m_views.statuscheck->stop();
    m_views.datecheck->stop();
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
    if (m_views.vt1)
        m_record.rotationBase = m_views.vt1->currentIndex();
    if (m_views.IPAddrTxt->currentText().trimmed().isEmpty()) {
        m_views.IPAddrTxt->setFocus();
        return;
    }
    // 3: locked while connecting; closed outside the tunnel from here (the line comes below).
    lockConnectControls();
    holdGuard(QString(), selectedMode());
    m_record.connected = false;
    closePreviousConnection();

    // 4-5: the line's catalogue value: its address and mark.
    const QString lineName = m_views.IPAddrTxt->currentText();
    const QString value = call(m_hooks.catalogueValue, m_views.AreaTxt2->currentText(), lineName);
    if (value.isEmpty()) {
        call(m_hooks.messageBox, text("Error occurred, please close the program to run",
                                      "发生错误，请关闭程序再重新运行"));
        return; // the controls stay locked until the user disconnects
    }
    const QStringList fields = splitPieces(value, QStringLiteral(","), PiecesOfALine);
    const QString serverAddress = decodeLineAddress(fields.at(0), m_protocol);
    const QString mark = fields.at(3);

    // 6: progress.
    m_views.statePanel->setText(text("Connecting....", "正在建立连接"));
    setStatus(text("Connecting...", "正在建立连接"), false);
    m_views.linelabel->setText(text("Line:", "连接线路：") + lineName);

    // 7-9: the entry's defaults, mode two's check of the machine, the device.
    const DialEntry defaults = defaultDialEntry(call(m_hooks.countryCode));
    DialMode mode = selectedMode();
    if (mode == DialMode::Two) {
        // The user was told when the machine's dial-up settings cannot be reached: mode one.
        if (call(m_hooks.prepareL2tp) == L2tpReadiness::UsePptp)
            mode = DialMode::One;
    }
    const QString deviceName = dialDeviceName(mode, m_language);

    // 10-11: the check code; the server in the record, and its carrier let through.
    const QString checkCode = call(m_hooks.checkCode);
    m_record.serverAddress = serverAddress;
    holdGuard(serverAddress, mode);

    // 12: the credentials, by the line's mark or from the service.
    const SignedInAccount account = call(m_hooks.account);
    DialLogin login;
    if (const auto own = accountLoginForMark(mark, account.user, account.password)) {
        login = *own;
    } else {
        const QString answer =
            call(m_hooks.lineDetails, serverAddress, account.user, account.password, checkCode);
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
            call(m_hooks.messageBox,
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
                     strongEncryption(m_views.sCheckBox1->isChecked(), deviceName, m_language));
    if (!m_record.routesApplied) {
        if (m_views.routetype->currentIndex() == 0 || !m_views.routetype->currentText().isEmpty())
            call(m_hooks.applyRoutes);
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
    enableTimer(m_views.dialupstatus);
    enableTimer(m_views.Timer2);
    m_views.btn_conn->setEnabled(false);
    enableTimer(m_views.rast12);
    enableTimer(m_views.dialupcheck);
    m_views.datalabel->clear();
    m_record.dialStartTime = QDateTime::currentDateTime();

    // 21: automatic change, armed by the user's connect only.
    if (!rotation) {
        if (const auto interval = autoChangeIntervalMs(m_runtime)) {
            m_views.autochangeline->setInterval(*interval);
            enableTimer(m_views.autochangeline);
        }
    }
}

void ConnectionController::showDialStartError(int code) {
    setStatus(text("Error cole:", "错误代码") + QString::number(code) + QLatin1Char('-') +
                  dialStartErrorText(code),
              false);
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
        call(m_hooks.messageBox,
             QStringLiteral(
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
    call(m_hooks.messageBox, shown.join(QStringLiteral("\r\n\r\n")));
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
