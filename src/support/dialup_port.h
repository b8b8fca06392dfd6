#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace vantor {

// The values of the dial-up interface, numbered as the Windows Remote Access API numbers them,
// so that the connection code keeps the meaning and the arithmetic of its entry options.
namespace ras {

// dwType
inline constexpr std::uint32_t RASET_Phone = 1;
inline constexpr std::uint32_t RASET_Vpn = 2;
inline constexpr std::uint32_t RASET_Direct = 3;
inline constexpr std::uint32_t RASET_Internet = 4;

// dwVpnStrategy
inline constexpr std::uint32_t VS_Default = 0;
inline constexpr std::uint32_t VS_PptpOnly = 1;
inline constexpr std::uint32_t VS_PptpFirst = 2;
inline constexpr std::uint32_t VS_L2tpOnly = 3;
inline constexpr std::uint32_t VS_L2tpFirst = 4;

// dwEncryptionType
inline constexpr std::uint32_t ET_None = 0;
inline constexpr std::uint32_t ET_Require = 1;
inline constexpr std::uint32_t ET_RequireMax = 2;
inline constexpr std::uint32_t ET_Optional = 3;

// dwFramingProtocol
inline constexpr std::uint32_t RASFP_Ppp = 0x1;
inline constexpr std::uint32_t RASFP_Slip = 0x2;
inline constexpr std::uint32_t RASFP_Ras = 0x4;

// dwfNetProtocols
inline constexpr std::uint32_t RASNP_NetBEUI = 0x1;
inline constexpr std::uint32_t RASNP_Ipx = 0x2;
inline constexpr std::uint32_t RASNP_Ip = 0x4;
inline constexpr std::uint32_t RASNP_Ipv6 = 0x8;

// dwDialMode
inline constexpr std::uint32_t RASEDM_DialAll = 1;
inline constexpr std::uint32_t RASEDM_DialAsNeeded = 2;

// dwIdleDisconnectSeconds
inline constexpr std::uint32_t RASIDS_UseGlobalValue = 0;
inline constexpr std::uint32_t RASIDS_Disabled = 0xFFFFFFFF;

// dwfOptions bits
inline constexpr std::uint32_t RASEO_UseCountryAndAreaCodes = 0x00000001;
inline constexpr std::uint32_t RASEO_SpecificIpAddr = 0x00000002;
inline constexpr std::uint32_t RASEO_SpecificNameServers = 0x00000004;
inline constexpr std::uint32_t RASEO_IpHeaderCompression = 0x00000008;
inline constexpr std::uint32_t RASEO_RemoteDefaultGateway = 0x00000010;
inline constexpr std::uint32_t RASEO_DisableLcpExtensions = 0x00000020;
inline constexpr std::uint32_t RASEO_SwCompression = 0x00000200;
inline constexpr std::uint32_t RASEO_RequireEncryptedPw = 0x00000400;
inline constexpr std::uint32_t RASEO_RequireMsEncryptedPw = 0x00000800;
inline constexpr std::uint32_t RASEO_RequireDataEncryption = 0x00001000;
inline constexpr std::uint32_t RASEO_PromoteAlternates = 0x00008000;
inline constexpr std::uint32_t RASEO_RequireEAP = 0x00020000;
inline constexpr std::uint32_t RASEO_RequirePAP = 0x00040000;
inline constexpr std::uint32_t RASEO_RequireSPAP = 0x00080000;
inline constexpr std::uint32_t RASEO_Custom = 0x00100000;
inline constexpr std::uint32_t RASEO_PreviewPhoneNumber = 0x00200000;
inline constexpr std::uint32_t RASEO_PreviewUserPw = 0x01000000;
inline constexpr std::uint32_t RASEO_RequireCHAP = 0x08000000;
inline constexpr std::uint32_t RASEO_RequireMsCHAP = 0x10000000;
inline constexpr std::uint32_t RASEO_RequireMsCHAP2 = 0x20000000;

// Credential masks (RasSetCredentials / RasGetCredentials)
inline constexpr std::uint32_t RASCM_UserName = 0x1;
inline constexpr std::uint32_t RASCM_Password = 0x2;
inline constexpr std::uint32_t RASCM_Domain = 0x4;

// RASCONNSTATE
inline constexpr int RASCS_OpenPort = 0;
inline constexpr int RASCS_PortOpened = 1;
inline constexpr int RASCS_ConnectDevice = 2;
inline constexpr int RASCS_DeviceConnected = 3;
inline constexpr int RASCS_AllDevicesConnected = 4;
inline constexpr int RASCS_Authenticate = 5;
inline constexpr int RASCS_AuthNotify = 6;
inline constexpr int RASCS_AuthProject = 10;
inline constexpr int RASCS_Authenticated = 14;
inline constexpr int RASCS_Projected = 18;
inline constexpr int RASCS_Connected = 0x2000;
inline constexpr int RASCS_Disconnected = 0x2001;

} // namespace ras

// One phonebook entry: the fields a dial-up entry is written with (RASENTRY's role). Addresses
// are dotted quads; "0.0.0.0" means none.
struct DialEntry {
    QString localPhoneNumber; // the server to dial
    QString areaCode;
    QString deviceType; // "vpn"
    QString deviceName;
    std::uint32_t type = ras::RASET_Vpn;
    std::uint32_t vpnStrategy = ras::VS_Default;
    std::uint32_t encryptionType = ras::ET_Optional;
    std::uint32_t options = 0;  // RASEO_* bits
    std::uint32_t options2 = 0; // no pre-shared key and nothing else is used
    std::uint32_t framingProtocol = ras::RASFP_Ppp;
    std::uint32_t netProtocols = ras::RASNP_Ip;
    std::uint32_t countryId = 0;
    std::uint32_t countryCode = 0;
    QString ipAddress = QStringLiteral("0.0.0.0");
    QString dnsAddress = QStringLiteral("0.0.0.0");
    QString dnsAltAddress = QStringLiteral("0.0.0.0");
    QString winsAddress = QStringLiteral("0.0.0.0");
    QString winsAltAddress = QStringLiteral("0.0.0.0");
    std::uint32_t dialMode = ras::RASEDM_DialAll;
    std::uint32_t idleDisconnectSeconds = ras::RASIDS_Disabled;
    std::uint32_t redialCount = 0;
    std::uint32_t redialPause = 0;
    QString script;
    QString customDialDll;

    bool operator==(const DialEntry&) const = default;
};

// The credentials stored for an entry; `mask` says which of the fields are set (RASCM_*).
struct DialCredentials {
    std::uint32_t mask = 0;
    QString userName;
    QString password;
    QString domain;
};

// What a dial is started with (RASDIALPARAMS' role). An empty phone number dials the entry's.
struct DialParams {
    QString entryName;
    QString phoneNumber;
    QString userName;
    QString password;
    QString domain;
};

// 0 means no connection.
using DialHandle = std::uint64_t;

// Told of every step of a dial: the RASCONNSTATE reached, and a non-zero error code when the dial
// failed. Runs on the dial-up layer's own thread: it must only store what it is told.
using DialNotifier = std::function<void(DialHandle handle, int state, int error)>;

struct DialConnectStatus {
    int state = ras::RASCS_Disconnected;
    int error = 0;
    QString deviceType;
    QString deviceName;
    QString phoneNumber;
};

struct DialConnection {
    DialHandle handle = 0;
    QString entryName;
    QString deviceType;
    QString deviceName;
};

// Bytes carried since the link came up.
struct DialStatistics {
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::int64_t connectedMilliseconds = 0;
};

// The IP configuration the peer agreed to.
struct DialIpProjection {
    QString clientAddress;
    QString serverAddress;
    QStringList dnsServers; // as the peer sent them
    // With the default route through the link: the servers names are resolved through, set on
    // the link by the dial-up layer (the line's, or those chosen for the VPN adapter), or why
    // they could not be set.
    QStringList tunnelDns;
    QString dnsProblem;
    // The data encryption agreed: "none", or "mppe-128-stateless" and the like.
    QString encryption;
    QString interfaceName; // the link's network interface; empty where the layer has none
};

// What may leave the machine outside the tunnel while a connection is being made, changed or up.
// IPv6 beyond the local link never does (the lines carry IPv4 only); with the kill switch on,
// IPv4 neither, except the carrier to the line's server, the hosts named here, the local network
// without its DNS, DHCP and loopback. Addresses are dotted quads or host names; a name is looked
// up once, before the guard can block the lookup.
struct DialGuard {
    bool killSwitch = true;
    QString server;           // the line being dialed; empty while none is chosen
    bool pptp = false;        // its carrier: PPTP (TCP 1723 and GRE), else L2TP (UDP 1701)
    QStringList allowedHosts; // the account service's hosts, the bypass address
    bool operator==(const DialGuard&) const = default;
};

// Port: the dial-up system of the machine, with one phonebook (the all-users one). Every call
// answers with 0 or a dial-up error code (see dialup_errors.h); no call blocks on the network.
class DialupPort {
public:
    virtual ~DialupPort() = default;

    virtual int setEntryProperties(const QString& entryName, const DialEntry& entry) = 0;
    virtual int getEntryProperties(const QString& entryName, DialEntry& entry) = 0;
    // 0 for a valid name not in the phonebook; ERROR_ALREADY_EXISTS or ERROR_INVALID_NAME else.
    virtual int validateEntryName(const QString& entryName) = 0;
    // Deletes the entry and the credentials stored for it.
    virtual int deleteEntry(const QString& entryName) = 0;

    // Sets the fields named by credentials.mask; clearPassword forgets a stored password.
    virtual int setCredentials(const QString& entryName, const DialCredentials& credentials,
                               bool clearPassword) = 0;
    virtual int getCredentials(const QString& entryName, DialCredentials& credentials) = 0;

    // Starts a dial and returns at once; the notifier reports its steps.
    virtual int dial(const DialParams& params, DialNotifier notifier, DialHandle& handle) = 0;
    virtual int hangUp(DialHandle handle) = 0;
    virtual int getConnectStatus(DialHandle handle, DialConnectStatus& status) = 0;
    virtual int enumConnections(QList<DialConnection>& connections) = 0;
    virtual int getConnectionStatistics(DialHandle handle, DialStatistics& statistics) = 0;
    virtual int getIpProjection(DialHandle handle, DialIpProjection& projection) = 0;

    // Puts the guard in place, or changes it in one step (it never opens in between). It is not
    // tied to a dial: it stays over hang-ups and the next dials until clearGuard.
    virtual int setGuard(const DialGuard& guard) = 0;
    virtual int clearGuard() = 0;

    // The English text for an error code (RasGetErrorString's role).
    virtual QString errorString(int code) const = 0;
};

} // namespace vantor
