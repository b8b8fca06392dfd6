/*
 * Turns a dial-up error code into one English sentence through a single switch, keeping no state.
 * Most texts are fixed; only the network service's refusal, which can carry a reason, and the
 * fallback, which carries the number, are put together at run time. Each text ends with its own
 * full stop, so a caller can show it as it is.
 */
#include "support/dialup_errors.h"

namespace vantor {

// The reason is used for NetworkServiceRefused alone; with any other code it is ignored.
QString dialupErrorText(int code, const QString& reason) {
    using namespace dialup_error;
    switch (code) {
    case Success:
        return QStringLiteral("The operation completed successfully.");
    // Logging in again matters because a running session keeps the groups it was started with.
    case NotInNetworkGroup:
        return QStringLiteral("This user is not in the group vantor, so Vantor's network "
                              "service turns it away: add the user to the group, then log in "
                              "again.");
    // Starting the socket unit is enough: systemd starts the service behind it when a client
    // connects.
    case NetworkServiceNotRunning:
        return QStringLiteral("Vantor's network service is not running: start it with "
                              "\"systemctl start vantor-netd.socket\".");
    // Without a reason the sentence ends early, so no colon is left dangling. The reason "no
    // route" gives "...the dial needs: no route.", so a reason should come without a full stop of
    // its own.
    case NetworkServiceRefused:
        return reason.isEmpty()
                   ? QStringLiteral("Vantor's network service refused a change the dial needs.")
                   : QStringLiteral("Vantor's network service refused a change the dial needs: "
                                    "%1.")
                         .arg(reason);
    case InvalidHandle:
        return QStringLiteral("There is no dial-up connection with this handle.");
    case InvalidParameter:
        return QStringLiteral("A field of the entry holds a line break and cannot be stored.");
    case InvalidName:
        return QStringLiteral("The entry name is not valid.");
    case AlreadyExists:
        return QStringLiteral("An entry with this name already exists in the phonebook.");
    // Here the tunnel stood but PPP stayed silent; PeerDisconnected is for a server that closed
    // it, NoTunnelAnswer for one that never replied.
    case PortDisconnected:
        return QStringLiteral(
            "The tunnel to the server was set up, but no PPP traffic came through it.");
    case EntryNotFound:
        return QStringLiteral("The phonebook entry for this connection cannot be found.");
    case CannotWritePhonebook:
        return QStringLiteral("The phonebook or the stored credentials cannot be written.");
    case PeerDisconnected:
        return QStringLiteral("The server closed the tunnel or the call before the link was up.");
    case NoTunDevice:
        return QStringLiteral("The dial-up device cannot be used: the TUN device /dev/net/tun "
                              "is missing or may not be opened.");
    case AccountDisabled:
        return QStringLiteral("The server refused the sign-in: the account is disabled.");
    case PasswordExpired:
        return QStringLiteral("The server refused the sign-in: the password has expired.");
    case NoDialInPermission:
        return QStringLiteral("The server refused the sign-in: the account may not dial in.");
    // The code does not tell which of the two was wrong, so the text names both.
    case AuthenticationRefused:
        return QStringLiteral("The server refused the user name or the password.");
    case IpcpFailed:
        return QStringLiteral(
            "No IP configuration could be agreed with the server (IPCP did not complete).");
    case ProjectionNotComplete:
        return QStringLiteral("The connection has no IP configuration yet.");
    // PPP settles LCP before authentication and IPCP, so this failure comes earlier in a dial than
    // IpcpFailed.
    case LcpNotConverging:
        return QStringLiteral(
            "The PPP link options could not be agreed with the server (LCP did not converge).");
    case EncryptionRefused:
        return QStringLiteral(
            "Encryption is required, but the server offers no encryption this entry accepts.");
    case DialInProgress:
        return QStringLiteral("This connection is already being dialed.");
    case VpnServerUnreachable:
        return QStringLiteral("The VPN server cannot be reached: the connection to it was "
                              "refused or timed out.");
    case NoTunnelAnswer:
        return QStringLiteral("The server did not answer the tunnel set-up (no reply after "
                              "the retransmissions).");
    case ServerNotResolved:
        return QStringLiteral("The name of the server does not resolve to an address.");
    case NoCommonAuthProtocol:
        return QStringLiteral(
            "No authentication protocol is accepted by both this entry and the server.");
    // Two causes share this code, and neither means that the server rejected the password.
    case AuthenticationTimeout:
        return QStringLiteral("The server did not complete the authentication in time, or "
                              "could not prove its own identity.");
    // Codes without a case, negative ones included, keep their number: 777 gives "Dial-up error
    // 777."
    default:
        return QStringLiteral("Dial-up error %1.").arg(code);
    }
}

} // namespace vantor
