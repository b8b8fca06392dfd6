#pragma once

#include "support/dialup_port.h"

#include <QString>
#include <QStringList>

namespace vantor {

// The dial-up phonebook: a file in the rasphone.pbk layout, one "[entry name]" section per entry.
// Each field of DialEntry is one key, named as rasphone.pbk names its keys where it has one
// (PhoneNumber, AreaCode, Device, Type, VpnStrategy, DataEncryption, IpAddress, IpDnsAddress,
// IpDns2Address, IpWinsAddress, IpWins2Address, DialMode, IdleDisconnectSeconds, CountryID,
// CountryCode, RedialAttempts, RedialSeconds, CustomDialDll) and in the same style where it has
// not (DeviceType, Options, Options2, FramingProtocol, NetProtocols, Script). Numbers are
// decimal, the two option masks hexadecimal ("0x21301618"), so they read like the constants.
//
// Every change rereads the file under a lock and replaces it whole and durably, so other entries
// and keys this program does not know survive. A damaged file is read as far as it is readable,
// with a warning; its unreadable lines are dropped at the next change.
class PhonebookFile {
public:
    explicit PhonebookFile(QString path);

    // <phonebookDir>/Microsoft/Network/Connections/Pbk/rasphone.pbk; an empty phonebookDir
    // stands for the user's Vantor data folder.
    static QString pathFor(const QString& phonebookDir);
    // Entry names: not empty, at most 256 characters, no leading '.', at least one letter or
    // digit, and no '[', ']' or control character (line breaks would break the layout).
    static bool isValidEntryName(const QString& name);

    const QString& path() const { return m_path; }

    // 0, or dialup_error::InvalidName / AlreadyExists.
    int validateEntryName(const QString& name) const;
    // Adds the entry, or replaces the fields of an entry of that name.
    int writeEntry(const QString& name, const DialEntry& entry);
    int readEntry(const QString& name, DialEntry& entry) const;
    int deleteEntry(const QString& name);
    bool contains(const QString& name) const;
    QStringList entryNames() const;

private:
    QString m_path;
};

} // namespace vantor
