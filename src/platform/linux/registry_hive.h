#pragma once

#include "support/registry_store.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace vantor {

// One value of a key. `data` is what readers see; `raw` keeps the .reg data text of a type this
// program does not model (binary, multi-string, expandable string, ...) so that rewriting the file
// leaves it as it was. A value with `raw` may still have `data` (an expandable string reads as a
// string).
struct HiveValue {
    QString name;
    std::optional<RegistryValue> data;
    QString raw;
};

// The keys and values of one registry root held in memory. Paths are backslash-separated below
// the root, empty components ignored; the empty path is the root, which always exists. Names
// compare case-insensitively and keep the case they were created with. Subkeys list in
// case-insensitive alphabetical order, values in the order they were created.
class RegistryHive {
public:
    RegistryHive();

    bool hasKey(const QString& path) const;
    // Creates the key and its missing parents; true when anything was created.
    bool createKey(const QString& path);
    // Removes the key and everything below it; false for a missing key and for the root.
    bool deleteKey(const QString& path);

    const HiveValue* findValue(const QString& path, const QString& name) const;
    // The key must exist. True when the stored value changed.
    bool setValue(const QString& path, const QString& name, const RegistryValue& value);
    // Keeps a value of a type this program does not model; the key must exist.
    void setRawValue(const QString& path, const QString& name, const QString& raw,
                     const std::optional<RegistryValue>& data);
    bool deleteValue(const QString& path, const QString& name);

    QStringList subkeyNames(const QString& path) const;
    QStringList valueNames(const QString& path) const;

    struct Key {
        QString path; // as created; empty for the root
        QList<HiveValue> values;
    };
    // Every key, parents before their children.
    QList<const Key*> keys() const;

private:
    // Orders folded paths so that every key's subtree follows it directly.
    struct PathLess {
        bool operator()(const QString& a, const QString& b) const;
    };

    Key* find(const QString& path);
    const Key* find(const QString& path) const;
    HiveValue* valueSlot(const QString& path, const QString& name);

    std::map<QString, Key, PathLess> m_keys; // by folded path
};

// Splits a key path into its non-empty components.
QStringList registryPathParts(const QString& path);

// Whether a key or value name can be stored in a hive file: no control characters and no
// unpaired surrogates (neither can appear on a .reg line).
bool isStorableRegistryName(const QString& name);

} // namespace vantor
