#pragma once

#include "support/registry_accessor.h"
#include "support/strings3.h"

#include <QDateTime>

namespace vantor {

// The text value with registry access: one root, an optional key prefix, at most one open key
// and a current value name. Reads of a missing value give their defaults; a value of another
// type raises RegistryError, and so does a write with no key open.
class strings4 : public strings3 {
public:
    // Root HKEY_CURRENT_USER, no prefix, no key, the empty value name.
    explicit strings4(RegistryStore& store);

    void setRoot(RegistryRoot root);
    RegistryRoot root() const { return f_root; }
    void setPrefix(const QString& prefix) { f_prekey = prefix; }
    const QString& prefix() const { return f_prekey; }

    // Closes any open key; the path (one leading backslash dropped) is opened below the prefix,
    // or the prefix itself for an empty path, creating it when asked. Whether it opened is not
    // reported: afterwards reads give defaults and writes raise.
    void openKey(const QString& path, bool create);
    void closeKey() { f_reg.closeKey(); }
    const QString& key() const { return f_key; }
    QString fullKey() const; // prefix + "\" + key, or the prefix alone for an empty key

    void setValueName(const QString& name) { f_name = name; }
    const QString& valueName() const { return f_name; }
    bool valueExists(const QString& name) const { return f_reg.valueExists(name); }

    // The string value when it exists or when the name is empty (the key's default value), else "".
    QString readString(bool store);
    bool readFlag() const;            // false when missing; DWORD non-zero
    std::int32_t readInteger() const; // 0 when missing
    QDateTime readDateTime() const;   // an invalid QDateTime when missing or not a date-time
    // There are no binary values in this registry: always "".
    QString readBinaryAsText() const { return QString(); }

    void writeString(const QString& text);
    void writeFlag(bool flag);
    void writeInteger(std::int32_t number);
    void writeDateTime(const QDateTime& when); // as REG_SZ ISO 8601 with milliseconds and offset

    // Key paths address like openKey (below the prefix, one leading backslash dropped). An empty
    // path is refused by deleteKey so the prefix or the whole root cannot go by accident.
    bool deleteKey(const QString& path);
    bool keyExists(const QString& path) const;
    bool deleteValue(const QString& name) { return f_reg.deleteValue(name); }
    bool hasSubkeys() const { return f_reg.hasSubkeys(); }
    QStringList subkeyNames() const { return f_reg.subkeyNames(); }
    QStringList valueNames() const { return f_reg.valueNames(); }

    // Every key path below `start` under `root`, depth first (a key before its subkeys), as full
    // paths without a leading backslash, appended to `paths`. The open key is left alone.
    void walkSubkeys(RegistryRoot root, const QString& start, QStringList& paths) const;

    // Writes always go straight to the store; the switch is kept for callers that set it.
    void setLazyWrite(bool lazy) { f_lazy = lazy; }
    bool lazyWrite() const { return f_lazy; }

    void backupKey() { f_bkey = f_key; }
    void restoreKey() { f_key = f_bkey; } // the key is not reopened

private:
    QString below(const QString& path) const;

    RegistryStore& f_store;
    RegistryAccessor f_reg;
    RegistryRoot f_root = RegistryRoot::CurrentUser;
    QString f_prekey;
    QString f_key;
    QString f_name;
    QString f_bkey;
    bool f_lazy = false;
};

} // namespace vantor
