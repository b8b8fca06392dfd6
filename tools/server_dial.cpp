// vantor-dial --server: one dial through the dial-up port, reported line by line on standard
// output.
//
//   state N NAME                         each connection state reached
//   connected local=A peer=B dns=C,D encryption=E   once the link carries IPv4 (E: none,
//                                        mppe-128-stateless, mppe-40-stateful, ...)
//   dns C,D | dns unchanged: WHY         with --default-route: the servers names now go to
//                                        through the tunnel, or why DNS stayed as it was
//   ping ADDR seq=N time=T ms | ping ADDR seq=N no reply   with --ping (ADDR or "peer")
//   dropped CODE TEXT                    with --redial, when the link went down on its own; the
//                                        same server is dialed again after a pause
//   disconnected sent=N received=M       after hanging up (or when the link went down)
//   error CODE TEXT                      when the dial failed (exit status 1; with --redial a
//                                        failed redial is tried again)
//
// SIGINT and SIGTERM hang up and wait for the farewells, like --up-for running out. From the
// start to the end IPv6 outside the tunnel is blocked, and with --kill-switch IPv4 too but for
// the carrier to the server, the --allow hosts and the local network.

#include "server_dial.h"

#include "platform/linux/dialup/linux_dialup.h"
#include "platform/linux/network/icmp_socket_echo.h"
#include "platform/linux/network/network_privileges_choice.h"
#include "signal_watch.h"
#include "support/dialup_errors.h"
#include "support/dialup_port.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace vantor::dialcli {

namespace {

const QString EntryName = QStringLiteral("vantor-dial");
constexpr int HangUpWaitMs = 15000; // the engine's farewells are bounded well below this
constexpr int FirstRedialPauseMs = 1000;
constexpr int LongestRedialPauseMs = 30000;

const char* stateName(int state) {
    switch (state) {
    case ras::RASCS_OpenPort:
        return "OpenPort";
    case ras::RASCS_PortOpened:
        return "PortOpened";
    case ras::RASCS_ConnectDevice:
        return "ConnectDevice";
    case ras::RASCS_DeviceConnected:
        return "DeviceConnected";
    case ras::RASCS_AllDevicesConnected:
        return "AllDevicesConnected";
    case ras::RASCS_Authenticate:
        return "Authenticate";
    case ras::RASCS_AuthNotify:
        return "AuthNotify";
    case ras::RASCS_AuthProject:
        return "AuthProject";
    case ras::RASCS_Authenticated:
        return "Authenticated";
    case ras::RASCS_Projected:
        return "Projected";
    case ras::RASCS_Connected:
        return "Connected";
    case ras::RASCS_Disconnected:
        return "Disconnected";
    default:
        return "Unknown";
    }
}

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// The dial from start to hang-up, driven by the notifications the engine thread queues here.
class Dialer : public QObject {
public:
    Dialer(DialupPort& port, DialArguments arguments)
        : m_port(port), m_arguments(std::move(arguments)) {
        connect(&m_redialTimer, &QTimer::timeout, this, [this] { redialNow(); });
    }

    // False (with the error printed) when the dial could not even start.
    bool start() {
        DialEntry entry;
        entry.localPhoneNumber = m_arguments.server;
        entry.deviceType = QStringLiteral("vpn");
        entry.deviceName = m_arguments.pptp ? QStringLiteral("WAN Miniport (PPTP)")
                                            : QStringLiteral("WAN Miniport (L2TP)");
        entry.vpnStrategy = m_arguments.pptp ? ras::VS_PptpOnly : ras::VS_L2tpOnly;
        entry.encryptionType = m_arguments.encryptionType;
        entry.options = m_arguments.entryOptions;
        if (const int code = m_port.setEntryProperties(EntryName, entry); code != 0)
            return fail(code);
        DialCredentials credentials;
        credentials.mask = ras::RASCM_UserName | ras::RASCM_Password;
        credentials.userName = m_arguments.userName;
        credentials.password = m_arguments.password;
        if (const int code = m_port.setCredentials(EntryName, credentials, false); code != 0)
            return fail(code);
        // The guard closes before anything is sent and stays until the end, over redials; the
        // server's name is looked up while DNS outside the tunnel still works.
        m_server = addressOf(m_arguments.server);
        if (const int code = setGuard(); code != 0) {
            if (m_arguments.killSwitch)
                return fail(code);
            std::fputs("vantor-dial: IPv6 outside the tunnel is not blocked: the firewall table "
                       "cannot be set\n",
                       stderr);
        }
        return dialOnce();
    }

    // Hangs up (once) and ends the program when the engine has let the link go.
    void hangUp() {
        if (m_redialTimer.isActive()) {
            // Between a drop and its redial there is no link to hang up.
            m_redialTimer.stop();
            m_hangingUp = true;
            finish();
            return;
        }
        if (m_hangingUp)
            return;
        m_hangingUp = true;
        if (m_handle == 0) {
            QCoreApplication::exit(1);
            return;
        }
        m_port.getConnectionStatistics(m_handle, m_statistics);
        m_port.hangUp(m_handle);
        const QDeadlineTimer deadline(HangUpWaitMs);
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, deadline] {
            DialConnectStatus status;
            if (m_port.getConnectStatus(m_handle, status) == 0 && !deadline.hasExpired())
                return;
            finish();
        });
        poll->start(20);
    }

private:
    bool dialOnce() {
        DialParams params;
        params.entryName = EntryName;
        params.phoneNumber = m_server;
        params.userName = m_arguments.userName;
        params.password = m_arguments.password;
        auto notifier = [this](DialHandle handle, int state, int error) {
            // The engine's thread: only queue what was told.
            QMetaObject::invokeMethod(
                this, [this, handle, state, error] { onState(handle, state, error); },
                Qt::QueuedConnection);
        };
        if (const int code = m_port.dial(params, notifier, m_handle); code != 0)
            return fail(code);
        return true;
    }

    // The name's first IPv4 address, or the text as it is when it is one (or does not resolve:
    // the dial then says so).
    static QString addressOf(const QString& server) {
        if (QHostAddress(server).protocol() == QAbstractSocket::IPv4Protocol)
            return server;
        const QHostInfo info = QHostInfo::fromName(server);
        for (const QHostAddress& address : info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return address.toString();
        return server;
    }

    void onState(DialHandle handle, int state, int error) {
        if (m_done || handle != m_handle)
            return; // a dial that has been let go
        say(QStringLiteral("state %1 %2").arg(state).arg(QLatin1String(stateName(state))));
        const bool wentDown = error != 0 || state == ras::RASCS_Disconnected;
        if (wentDown && m_arguments.redial && m_everConnected && !m_hangingUp) {
            if (m_connected)
                say(QStringLiteral("dropped %1 %2").arg(error).arg(m_port.errorString(error)));
            else
                fail(error != 0 ? error : int(dialup_error::PortDisconnected));
            scheduleRedial();
            return;
        }
        if (error != 0) {
            fail(error);
            m_done = true;
            m_port.hangUp(m_handle); // releases the handle; the engine already let the link go
            QCoreApplication::exit(1);
            return;
        }
        if (state == ras::RASCS_Connected) {
            const bool first = !m_everConnected;
            m_connected = true;
            m_everConnected = true;
            m_redialPauseMs = FirstRedialPauseMs;
            DialIpProjection projection;
            m_port.getIpProjection(m_handle, projection);
            say(QStringLiteral("connected local=%1 peer=%2 dns=%3 encryption=%4")
                    .arg(projection.clientAddress, projection.serverAddress,
                         projection.dnsServers.join(u','), projection.encryption));
            // With the default route, names are resolved through the tunnel too.
            if (!projection.tunnelDns.isEmpty())
                say(QStringLiteral("dns %1").arg(projection.tunnelDns.join(u',')));
            else if (!projection.dnsProblem.isEmpty())
                say(QStringLiteral("dns unchanged: %1").arg(projection.dnsProblem));
            if (!first)
                return; // the pings and the time up count from the first connect
            if (m_arguments.upForSeconds)
                QTimer::singleShot(*m_arguments.upForSeconds * 1000, this, [this] { hangUp(); });
            m_pingTarget = m_arguments.pingAddress == QLatin1String("peer")
                               ? projection.serverAddress
                               : m_arguments.pingAddress;
            if (!m_pingTarget.isEmpty())
                pingNext();
        } else if (state == ras::RASCS_Disconnected && !m_hangingUp) {
            // The link went down on its own: report what it carried and stop.
            m_port.getConnectionStatistics(m_handle, m_statistics);
            m_port.hangUp(m_handle);
            m_hangingUp = true;
            m_linkLost = true;
            finish();
        }
    }

    // The link is gone; the guard stays closed while the same server is dialed again.
    void scheduleRedial() {
        m_port.getConnectionStatistics(m_handle, m_statistics);
        m_port.hangUp(m_handle); // lets the old handle go; its late notifications are ignored
        m_connected = false;
        m_handle = 0;
        m_redialTimer.setSingleShot(true);
        m_redialTimer.start(m_redialPauseMs);
        m_redialPauseMs = std::min(m_redialPauseMs * 2, LongestRedialPauseMs);
    }

    int setGuard() {
        DialGuard guard;
        guard.killSwitch = m_arguments.killSwitch;
        guard.server = m_server;
        guard.pptp = m_arguments.pptp;
        guard.allowedHosts = m_arguments.allowedHosts;
        return m_port.setGuard(guard);
    }

    void redialNow() {
        if (m_hangingUp || m_done)
            return;
        // Said again, unchanged: a broker that restarted meanwhile holds it for this connection
        // again instead of letting its grace period run out.
        setGuard();
        if (!dialOnce())
            scheduleRedial();
    }

    // One echo a second; the wait for each reply is short enough that a signal is still
    // handled promptly. Without --up-for the dial hangs up after the last one.
    void pingNext() {
        if (m_hangingUp)
            return;
        ++m_pingsSent;
        const IcmpEcho::Reply reply =
            m_echo.echo(m_pingTarget, 56, 64, std::chrono::milliseconds(1000));
        const QString prefix = QStringLiteral("ping %1 seq=%2 ").arg(m_pingTarget).arg(m_pingsSent);
        say(prefix +
            (reply.ok
                 ? QStringLiteral("time=%1 ms").arg(double(reply.rtt.count()) / 1000.0, 0, 'f', 3)
                 : QStringLiteral("no reply")));
        if (m_pingsSent < m_arguments.pingCount)
            QTimer::singleShot(1000, this, [this] { pingNext(); });
        else if (!m_arguments.upForSeconds)
            hangUp();
    }

    void finish() {
        if (m_done)
            return;
        m_done = true;
        say(QStringLiteral("disconnected sent=%1 received=%2")
                .arg(m_statistics.bytesSent)
                .arg(m_statistics.bytesReceived));
        // A hang-up we asked for after connecting is success; anything else is not.
        QCoreApplication::exit(m_everConnected && !m_linkLost ? 0 : 1);
    }

    bool fail(int code) {
        say(QStringLiteral("error %1 %2").arg(code).arg(m_port.errorString(code)));
        return false;
    }

    DialupPort& m_port;
    DialArguments m_arguments;
    QString m_server; // what is dialed: --server's address
    DialHandle m_handle = 0;
    QTimer m_redialTimer;
    int m_redialPauseMs = FirstRedialPauseMs;
    bool m_everConnected = false;
    DialStatistics m_statistics;
    IcmpSocketEcho m_echo;
    QString m_pingTarget;
    int m_pingsSent = 0;
    bool m_connected = false;
    bool m_linkLost = false;
    bool m_hangingUp = false;
    bool m_done = false;
};

} // namespace

int runServerDial(const DialArguments& arguments, SignalWatch& signalWatch) {
    // The phonebook and the key protecting its credentials live only as long as this dial.
    QTemporaryDir phonebookDir;
    if (!phonebookDir.isValid()) {
        std::fprintf(stderr, "vantor-dial: cannot create a temporary phonebook directory: %s\n",
                     qPrintable(phonebookDir.errorString()));
        return 2;
    }
    // Root (or a process with the network capabilities) dials by itself; a user dials through
    // the network broker.
    const NetworkPrivilegesChoice privileges = chooseNetworkPrivileges(QString());
    TunnelDialOptions options;
    options.privileges = privileges.privileges;
    options.port = arguments.port;
    options.pptpPort = arguments.port;
    auto dialup = makeTunnelLinuxDialup(phonebookDir.path(),
                                        phonebookDir.filePath(QStringLiteral("keys")), options);

    Dialer dialer(*dialup, arguments);
    // SIGUSR1 changes lines in the line changer; here there is only one server.
    QObject::connect(&signalWatch, &SignalWatch::stopAsked, &dialer, [&] { dialer.hangUp(); });
    if (!dialer.start()) {
        dialup->clearGuard();
        return 1;
    }
    const int status = QCoreApplication::exec();
    dialup->clearGuard();
    return status;
}

} // namespace vantor::dialcli
