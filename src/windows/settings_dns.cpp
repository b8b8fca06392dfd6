// The settings window's DNS hooks on the DNS settings of the network configuration.
#include "netconf/dns_settings.h"
#include "windows/settings_window.h"

namespace vantor {

SettingsDns settingsDnsOf(DnsSettings& dns) {
    SettingsDns hooks;
    hooks.setlocaldns = [&dns](const QString& servers) { dns.setlocaldns(servers); };
    hooks.setvpndns = [&dns](const QString& servers) { dns.setvpndns(servers); };
    hooks.dnsChanged = [&dns] { return dns.dnsChanged(); };
    hooks.savedList = [&dns] { return dns.savedDnsList(); };
    hooks.savedKind = [&dns] {
        switch (dns.savedDnsKind()) {
        case DnsSettings::SavedKind::Static:
            return SettingsDns::SavedKind::Static;
        case DnsSettings::SavedKind::Dhcp:
            return SettingsDns::SavedKind::Automatic;
        case DnsSettings::SavedKind::None:
            break;
        }
        return SettingsDns::SavedKind::None;
    };
    return hooks;
}

} // namespace vantor
