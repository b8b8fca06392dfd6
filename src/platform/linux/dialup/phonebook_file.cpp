/*
 * Turns dial entries into sections of an INI file and back, and changes that file one entry at a
 * time. A write or a delete locks a side file, rereads the sections, edits the list in memory and
 * hands the whole list to writeIniFile; lookups take no lock. Nothing but the path is kept between
 * calls, so what another process changed is seen at the next call. Results are dialup_error codes,
 * and lock or write trouble is also logged.
 */
#include "platform/linux/dialup/phonebook_file.h"

#include "platform/linux/dialup/dialup_log.h"
#include "platform/linux/dialup/ini_sections.h"
#include "platform/linux/files/durable_file.h"
#include "support/data_directory.h"
#include "support/dialup_errors.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

namespace vantor {
namespace {

constexpr int MaxEntryNameLength = 256;

// Pads to eight hex digits, so 0x21 becomes "0x00000021". The prefix matters on the way back:
// readNumber picks the base from it.
QString hex(std::uint32_t value) {
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// A number field; a missing or unreadable value keeps the default, with a warning for the latter.
void readNumber(const IniSection& section, const char* key, std::uint32_t& field) {
    const QString text = section.value(QLatin1String(key));
    if (text.isNull())
        return;
    bool ok = false;
    // Base 0 takes the base from the text: "0x10" gives 16, "16" gives 16 and "010" is octal,
    // giving 8. A minus sign or an empty text fails the conversion. Parsing in 64 bits lets
    // 4294967296 be seen as too large rather than cut down to 0.
    const qulonglong value = text.trimmed().toULongLong(&ok, 0);
    if (!ok || value > 0xFFFFFFFFull) {
        qCWarning(lcDialup).noquote() << "phonebook entry" << section.name << ": the value of"
                                      << key << "is not a number; using the default";
        return;
    }
    field = std::uint32_t(value);
}

// A null text means the key is absent and keeps the field's default; a text that is empty but not
// null overwrites it.
void readText(const IniSection& section, const char* key, QString& field) {
    const QString text = section.value(QLatin1String(key));
    if (!text.isNull())
        field = text;
}

// The keys here have to match those in entryFrom, or a field is lost between writing and reading.
// A new text field also belongs in holdsLineBreak.
IniSection sectionFor(const QString& name, const DialEntry& e) {
    IniSection s{name, {}};
    const auto add = [&s](const char* key, const QString& value) {
        s.values.append({QLatin1String(key), value});
    };
    add("Type", QString::number(e.type));
    add("PhoneNumber", e.localPhoneNumber);
    add("AreaCode", e.areaCode);
    add("DeviceType", e.deviceType);
    add("Device", e.deviceName);
    add("VpnStrategy", QString::number(e.vpnStrategy));
    add("DataEncryption", QString::number(e.encryptionType));
    add("Options", hex(e.options));
    add("Options2", hex(e.options2));
    add("FramingProtocol", QString::number(e.framingProtocol));
    add("NetProtocols", QString::number(e.netProtocols));
    add("CountryID", QString::number(e.countryId));
    add("CountryCode", QString::number(e.countryCode));
    add("IpAddress", e.ipAddress);
    add("IpDnsAddress", e.dnsAddress);
    add("IpDns2Address", e.dnsAltAddress);
    add("IpWinsAddress", e.winsAddress);
    add("IpWins2Address", e.winsAltAddress);
    add("DialMode", QString::number(e.dialMode));
    add("IdleDisconnectSeconds", QString::number(e.idleDisconnectSeconds));
    add("RedialAttempts", QString::number(e.redialCount));
    add("RedialSeconds", QString::number(e.redialPause));
    add("Script", e.script);
    add("CustomDialDll", e.customDialDll);
    return s;
}

// Starts from a default DialEntry, so a section with few keys still gives a complete entry: absent
// or unreadable fields keep their defaults.
DialEntry entryFrom(const IniSection& s) {
    DialEntry e;
    readNumber(s, "Type", e.type);
    readText(s, "PhoneNumber", e.localPhoneNumber);
    readText(s, "AreaCode", e.areaCode);
    readText(s, "DeviceType", e.deviceType);
    readText(s, "Device", e.deviceName);
    readNumber(s, "VpnStrategy", e.vpnStrategy);
    readNumber(s, "DataEncryption", e.encryptionType);
    readNumber(s, "Options", e.options);
    readNumber(s, "Options2", e.options2);
    readNumber(s, "FramingProtocol", e.framingProtocol);
    readNumber(s, "NetProtocols", e.netProtocols);
    readNumber(s, "CountryID", e.countryId);
    readNumber(s, "CountryCode", e.countryCode);
    readText(s, "IpAddress", e.ipAddress);
    readText(s, "IpDnsAddress", e.dnsAddress);
    readText(s, "IpDns2Address", e.dnsAltAddress);
    readText(s, "IpWinsAddress", e.winsAddress);
    readText(s, "IpWins2Address", e.winsAltAddress);
    readNumber(s, "DialMode", e.dialMode);
    readNumber(s, "IdleDisconnectSeconds", e.idleDisconnectSeconds);
    readNumber(s, "RedialAttempts", e.redialCount);
    readNumber(s, "RedialSeconds", e.redialPause);
    readText(s, "Script", e.script);
    readText(s, "CustomDialDll", e.customDialDll);
    return e;
}

// Covers the text fields that sectionFor writes. A value such as "555\n[Other]" would otherwise
// end its line early and start a section of its own when the file is next read. Numbers need no
// check, as they are formatted here.
bool holdsLineBreak(const DialEntry& e) {
    for (const QString* text : {&e.localPhoneNumber, &e.areaCode, &e.deviceType, &e.deviceName,
                                &e.ipAddress, &e.dnsAddress, &e.dnsAltAddress, &e.winsAddress,
                                &e.winsAltAddress, &e.script, &e.customDialDll}) {
        if (text->contains(QLatin1Char('\n')) || text->contains(QLatin1Char('\r')))
            return true;
    }
    return false;
}

} // namespace

PhonebookFile::PhonebookFile(QString path) : m_path(std::move(path)) {}

QString PhonebookFile::pathFor(const QString& phonebookDir) {
    const QString base = phonebookDir.isEmpty() ? vantorDataDirectory() : phonebookDir;
    return base + QStringLiteral("/Microsoft/Network/Connections/Pbk/rasphone.pbk");
}

bool PhonebookFile::isValidEntryName(const QString& name) {
    // The length is counted in UTF-16 units, so a character outside the basic plane counts as two.
    if (name.isEmpty() || name.size() > MaxEntryNameLength || name.startsWith(QLatin1Char('.')))
        return false;
    bool hasLetterOrDigit = false;
    for (const QChar c : name) {
        // The Unicode line and paragraph separators are not in the control category, so they are
        // named one by one. Brackets would blur where a section header ends.
        if (c.category() == QChar::Other_Control || c == QLatin1Char('[') ||
            c == QLatin1Char(']') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
        hasLetterOrDigit = hasLetterOrDigit || c.isLetterOrNumber();
    }
    return hasLetterOrDigit;
}

// The form of the name is checked first, so a malformed name is refused without reading the file.
// Success tells that the name is free at this moment; no lock is held, so another process can
// still take it before writeEntry runs.
int PhonebookFile::validateEntryName(const QString& name) const {
    if (!isValidEntryName(name))
        return dialup_error::InvalidName;
    return contains(name) ? dialup_error::AlreadyExists : dialup_error::Success;
}

int PhonebookFile::writeEntry(const QString& name, const DialEntry& entry) {
    if (!isValidEntryName(name))
        return dialup_error::InvalidName;
    if (holdsLineBreak(entry))
        return dialup_error::InvalidParameter;
    // The folder has to exist before the lock, because the lock file is created in it. A failure
    // here is not checked on its own; it shows up when locking or writing fails.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    FileLock lock;
    // The lock comes before the read, so that the sections edited below are the current ones; with
    // the order swapped, a change made in between would be overwritten. It sits on a file of its
    // own because the phonebook itself is replaced at each change.
    QString error = lock.acquire(m_path + QStringLiteral(".lock"));
    IniFile file = readIniFile(m_path);
    // Without this stop, an unreadable phonebook would be replaced by one that holds just the new
    // entry.
    if (error.isEmpty() && !file.readable)
        error = QStringLiteral("the phonebook cannot be read, so it is not replaced");
    if (error.isEmpty()) {
        const qsizetype at = file.indexOf(name);
        // An existing section keeps its name as spelled in the file; the given name is used just
        // for a new one.
        IniSection section = sectionFor(at >= 0 ? file.sections[at].name : name, entry);
        if (at >= 0) {
            // Keys of the entry this program does not write stay.
            for (const auto& pair : std::as_const(file.sections[at].values)) {
                if (section.value(pair.first).isNull())
                    section.values.append(pair);
            }
            // The section goes back to its old place, so updating an entry does not change the
            // order that entryNames returns.
            file.sections[at] = section;
        } else {
            file.sections.append(section);
        }
        error = writeIniFile(m_path, file.sections);
    }
    if (!error.isEmpty()) {
        qCWarning(lcDialup).noquote() << "cannot write the phonebook entry" << name << ":" << error;
        return dialup_error::CannotWritePhonebook;
    }
    return dialup_error::Success;
}

// Needs no lock, since a change replaces the file whole. On EntryNotFound the caller's entry is
// left untouched; on success all its fields are overwritten.
int PhonebookFile::readEntry(const QString& name, DialEntry& entry) const {
    const IniFile file = readIniFile(m_path);
    const qsizetype at = file.indexOf(name);
    if (at < 0)
        return dialup_error::EntryNotFound;
    entry = entryFrom(file.sections[at]);
    return dialup_error::Success;
}

int PhonebookFile::deleteEntry(const QString& name) {
    FileLock lock;
    QString error = lock.acquire(m_path + QStringLiteral(".lock"));
    IniFile file = readIniFile(m_path);
    const qsizetype at = file.indexOf(name);
    // Looked up before the lock result is judged, so a name that is not found gives EntryNotFound
    // even when the lock could not be had.
    if (at < 0)
        return dialup_error::EntryNotFound;
    if (error.isEmpty()) {
        file.sections.removeAt(at);
        error = writeIniFile(m_path, file.sections);
    }
    if (!error.isEmpty()) {
        qCWarning(lcDialup).noquote()
            << "cannot delete the phonebook entry" << name << ":" << error;
        return dialup_error::CannotWritePhonebook;
    }
    return dialup_error::Success;
}

bool PhonebookFile::contains(const QString& name) const {
    return readIniFile(m_path).indexOf(name) >= 0;
}

QStringList PhonebookFile::entryNames() const {
    QStringList names;
    for (const IniSection& section : readIniFile(m_path).sections)
        names << section.name;
    return names;
}

} // namespace vantor
