#pragma once

#include "support/registry_store.h"

#include <optional>

namespace vantor {

// An accessor on the registry with a root and at most one open key, used the way a registry
// object of the Windows toolkit is used: choose the root, open a key, read and write its values.
//
// Open-key rule: a path that starts with a backslash is taken from the root; any other path is
// taken relative to the key open at the moment (from the root when none is open). Empty path
// components (a trailing backslash, say) are ignored. Opening closes the key open before, also
// when the new key cannot be opened; then no key is open.
class RegistryAccessor {
public:
    explicit RegistryAccessor(RegistryStore& store, RegistryRoot root = RegistryRoot::CurrentUser);

    RegistryRoot root() const { return m_root; }
    void setRoot(RegistryRoot root); // closes the open key

    bool openKey(const QString& path, bool create);
    void closeKey();
    bool hasOpenKey() const { return m_open.has_value(); }
    QString currentPath() const { return m_open.value_or(QString()); } // without leading backslash

    // Tests on keys below the root (leading-backslash rule as for openKey).
    bool keyExists(const QString& path) const;
    bool deleteKey(const QString& path);
    bool hasSubkeys() const;
    QStringList subkeyNames() const; // of the open key; empty when none is open
    QStringList valueNames() const;

    // Values of the open key. Reads of a missing value, or with no key open, give std::nullopt or
    // the default; a value of another type raises RegistryError.
    bool valueExists(const QString& name) const;
    std::optional<RegistryValue> value(const QString& name) const;
    QString readString(const QString& name) const;       // "" when missing
    bool readBool(const QString& name) const;            // false when missing
    std::int32_t readInteger(const QString& name) const; // 0 when missing
    // Writes raise RegistryError when no key is open.
    void writeString(const QString& name, const QString& text);
    void writeBool(const QString& name, bool flag); // REG_DWORD 1 / 0
    void writeInteger(const QString& name, std::int32_t number);
    bool deleteValue(const QString& name);

private:
    QString resolve(const QString& path) const;
    void write(const QString& name, const RegistryValue& value);

    RegistryStore& m_store;
    RegistryRoot m_root;
    std::optional<QString> m_open;
};

} // namespace vantor
