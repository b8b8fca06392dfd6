#pragma once

#include <QString>

namespace vantor {

// The error codes of the dial-up layer, numbered as dial-up callers expect them (0 is success).
namespace dialup_error {
inline constexpr int Success = 0;
inline constexpr int NotInNetworkGroup = 5;  // this user may not use the network service
inline constexpr int InvalidHandle = 6;      // no such connection
inline constexpr int InvalidParameter = 87;  // a field that cannot be stored (a line break)
inline constexpr int InvalidName = 123;      // the entry name breaks the naming rules
inline constexpr int AlreadyExists = 183;    // an entry of that name is in the phonebook
inline constexpr int PortDisconnected = 619; // the carrier came up but no PPP followed
inline constexpr int CannotWritePhonebook = 624;
inline constexpr int EntryNotFound = 623;
inline constexpr int PeerDisconnected = 628; // the peer ended the tunnel or call early
inline constexpr int NoTunDevice = 633;      // the dial-up device cannot be used
inline constexpr int AccountDisabled = 647;
inline constexpr int PasswordExpired = 648;
inline constexpr int NoDialInPermission = 649;
inline constexpr int AuthenticationRefused = 691;
inline constexpr int NetworkServiceNotRunning = 711; // no network service to dial through
inline constexpr int NetworkServiceRefused = 712;    // it refused a change, with its reason
inline constexpr int IpcpFailed = 720;
inline constexpr int ProjectionNotComplete = 730; // the link has no IP addresses yet
inline constexpr int LcpNotConverging = 734;
inline constexpr int EncryptionRefused = 742; // encryption required, the peer offers none we take
inline constexpr int DialInProgress = 756;
inline constexpr int VpnServerUnreachable = 800;
inline constexpr int NoTunnelAnswer = 809;
inline constexpr int ServerNotResolved = 868;
inline constexpr int NoCommonAuthProtocol = 919;
inline constexpr int AuthenticationTimeout = 930;
} // namespace dialup_error

// The English text for a dial-up error code; a code without a text of its own gets a text naming
// the code. `reason` is what the party that refused said, appended where the code has one.
QString dialupErrorText(int code, const QString& reason = {});

} // namespace vantor
