#pragma once

namespace vantor::tunnel {

// The codes a dial ends with, the numbering dial-up callers expect (0 is success).
namespace dial_error {
inline constexpr int None = 0;
// This user may not use the network broker (not root, not in its group).
inline constexpr int NotInNetworkGroup = 5;
inline constexpr int NoPppOverCarrier = 619; // the carrier came up, but no PPP arrived over it
inline constexpr int EntryNotFound = 623;
// The peer ended the tunnel or call early, or (PPTP) its result code refused the control
// connection or the call.
inline constexpr int PeerDisconnected = 628;
inline constexpr int NoTunDevice = 633;              // no /dev/net/tun or no right to use it
inline constexpr int AccountDisabled = 647;          // MS-CHAPv2 E=647
inline constexpr int PasswordExpired = 648;          // MS-CHAPv2 E=648
inline constexpr int NoDialInPermission = 649;       // MS-CHAPv2 E=649
inline constexpr int AuthenticationRefused = 691;    // wrong name or password
inline constexpr int NetworkServiceNotRunning = 711; // no broker, no privileges of our own
inline constexpr int NetworkServiceRefused = 712;    // the broker refused, for its own reason
inline constexpr int IpcpFailed = 720;               // no IP configuration could be agreed
inline constexpr int LcpNotConverging = 734;         // the link options could not be agreed
inline constexpr int EncryptionRefused = 742; // encryption required, but no MPPE could be agreed
inline constexpr int ServerUnreachable = 800; // PPTP: the TCP connection was refused or timed out
inline constexpr int NoTunnelAnswer = 809;    // the server never answered the tunnel setup
inline constexpr int ServerNotResolved = 868; // the server name does not resolve
inline constexpr int NoCommonAuthProtocol = 919;  // no authentication protocol both accept
inline constexpr int AuthenticationTimeout = 930; // no reply, or the server failed to prove itself
} // namespace dial_error

} // namespace vantor::tunnel
