#pragma once

#include "support/registry_store.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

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

// The values of one key in the order they were created, found by name without regard to case.
// Look-up, adding and removal take constant time on average however many values the key holds;
// a removed value leaves a gap that is closed once gaps are at least half the slots.
class HiveValueList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = HiveValue;
        using difference_type = std::ptrdiff_t;
        using pointer = const HiveValue*;
        using reference = const HiveValue&;

        const_iterator() = default;
        reference operator*() const { return **m_at; }
        pointer operator->() const { return &**m_at; }
        const_iterator& operator++() {
            ++m_at;
            skipGaps();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.m_at == b.m_at;
        }

    private:
        friend class HiveValueList;
        using Slot = std::vector<std::optional<HiveValue>>::const_iterator;
        const_iterator(Slot at, Slot end) : m_at(at), m_end(end) { skipGaps(); }
        void skipGaps() {
            while (m_at != m_end && !m_at->has_value())
                ++m_at;
        }
        Slot m_at;
        Slot m_end;
    };

    const_iterator begin() const { return {m_slots.cbegin(), m_slots.cend()}; }
    const_iterator end() const { return {m_slots.cend(), m_slots.cend()}; }
    bool isEmpty() const { return m_positions.isEmpty(); }
    qsizetype size() const { return m_positions.size(); }

    const HiveValue* find(const QString& name) const;
    // The value of that name, appended without data when the key has none.
    HiveValue& findOrAppend(const QString& name);
    bool remove(const QString& name);

private:
    void closeGaps();

    std::vector<std::optional<HiveValue>> m_slots; // creation order; empty where removed
    QHash<QString, qsizetype> m_positions;         // folded name -> slot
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
        HiveValueList values;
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

    std::map<QString, Key, PathLess> m_keys; // by folded path
};

// The name every spelling of `name` that compares equal without regard to case shares: each
// character (surrogate pairs as one) replaced by its simple case folding, as QString::compare
// does with Qt::CaseInsensitive.
QString foldedRegistryName(const QString& name);

// Splits a key path into its non-empty components.
QStringList registryPathParts(const QString& path);

// Whether a key or value name can be stored in a hive file: no control characters and no
// unpaired surrogates (neither can appear on a .reg line).
bool isStorableRegistryName(const QString& name);

} // namespace vantor
