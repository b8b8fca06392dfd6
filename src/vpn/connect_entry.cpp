#include "vpn/connect_entry.h"

namespace vantor {

using namespace ras;

QString dialDeviceName(DialMode mode, const Language& language) {
    if (mode == DialMode::One)
        return language.pick(QStringLiteral("WAN Miniport (PPTP)"),
                             QStringLiteral("WAN 微型端口 (PPTP)"));
    return language.pick(QStringLiteral("WAN Miniport (L2TP)"),
                         QStringLiteral("WAN 微型端口 (L2TP)"));
}

bool strongEncryption(bool enhancedBoxTicked, const QString& deviceName, const Language& language) {
    return enhancedBoxTicked && deviceName == dialDeviceName(DialMode::One, language);
}

DialEntry defaultDialEntry(std::uint32_t countryCode) {
    DialEntry entry;
    entry.options = RASEO_IpHeaderCompression | RASEO_RemoteDefaultGateway;
    entry.netProtocols = RASNP_Ip;
    entry.countryId = countryCode;
    entry.countryCode = countryCode;
    entry.dialMode = RASEDM_DialAll;
    entry.idleDisconnectSeconds = RASIDS_Disabled;
    return entry;
}

DialEntry connectEntry(const DialEntry& defaults, DialMode mode, const QString& deviceName,
                       const QString& serverAddress, bool strong) {
    DialEntry entry = defaults;
    entry.vpnStrategy = mode == DialMode::One ? VS_PptpOnly : VS_L2tpOnly;
    entry.deviceType = QStringLiteral("vpn");
    entry.deviceName = deviceName;
    entry.localPhoneNumber = serverAddress;
    entry.options |= RASEO_PreviewUserPw | RASEO_PreviewPhoneNumber;
    entry.options |= RASEO_RequireDataEncryption | RASEO_RequireEncryptedPw | RASEO_RequireMsCHAP2;
    if (strong) {
        entry.encryptionType = ET_RequireMax;
    } else {
        entry.encryptionType = ET_Optional;
        entry.options |= RASEO_RequirePAP | RASEO_RequireCHAP | RASEO_RequireMsCHAP;
    }
    entry.options &= ~RASEO_PromoteAlternates;
    entry.options |= RASEO_IpHeaderCompression | RASEO_SwCompression | RASEO_Custom;
    entry.type = RASET_Vpn;
    return entry;
}

} // namespace vantor
