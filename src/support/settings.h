#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vantor {

// [hosts]: the service hosts by role; ports and paths are fixed by the service protocol.
struct ServiceHosts {
    QString check;
    QString system;
    QString account;
    QString banner;
    QString bulletin;
};

// [protocol]: values shared with the account service.
struct ProtocolSettings {
    QString saltA;      // 4 lower-case letters
    QString saltB;      // 5
    QString saltC;      // 7
    QString saltD;      // 7
    QString codeDigits; // 3 decimal digits
    int tokenCut = 0;
    QList<int> addressPasses; // block lengths, decoding order
    int credentialBase64Decodes = 0;
    QList<int> credentialPasses;  // block lengths, decoding order
    int credentialDropBefore = 1; // 1-based index into credentialPasses
    int credentialDropCount = 0;
    QString ownAccountMarker;    // 32 characters a-z0-9
    QString credentialSeparator; // 32 lower-case hex
    QString userSeparator;       // 32 lower-case hex, differs from the above in the last character
    QString onlineLimitCode;     // 32 lower-case hex
};

// [system]: machine facilities. Empty paths are replaced by their per-user defaults.
struct SystemSettings {
    QString ansiCodepage = QStringLiteral("GBK");
    QString registryDir;
    QString phonebookDir;
    QString cookiesDir;
    QString dialup = QStringLiteral("tunnel"); // the user-space engine, through a TUN
    // The network broker's socket, used unless this process holds the network capabilities.
    QString netdSocket = QStringLiteral("/run/vantor/netd.sock");
};

// [pages]
struct PageSettings {
    QString cardPurchase;
};

struct Settings {
    QString file; // where they were read from
    ServiceHosts hosts;
    ProtocolSettings protocol;
    SystemSettings system;
    PageSettings pages;
};

// Either the settings or a message naming the file, the key and what was expected.
struct SettingsResult {
    std::optional<Settings> settings;
    QString error;
};

// Reads and checks one settings file.
SettingsResult loadSettingsFile(const QString& path);

// The settings file to use, by the search order: "--config FILE" among the arguments,
// $VANTOR_CONFIG, $XDG_CONFIG_HOME/vantor/vantor.conf (~/.config when unset), the installed
// default, the default in the source tree. The first that is named (for the first two) or that
// exists (for the rest) wins; an empty result means none was found.
QString findSettingsFile(const QStringList& arguments);

// findSettingsFile + loadSettingsFile.
SettingsResult loadSettings(const QStringList& arguments);

} // namespace vantor
