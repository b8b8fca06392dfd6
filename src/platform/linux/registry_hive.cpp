/*
 * Keeps the key tree of one registry root as a flat sorted map from case-folded path to key, not
 * as linked nodes. The methods fold the path they are given and look it up there; because the sort
 * order puts a subtree directly behind its key, deleting a key and listing its subkeys are walks
 * over one contiguous run. Values sit in a list per key and are found by comparing names one after
 * another, so a pointer to a value holds only until that list changes or the key goes.
 */
#include "platform/linux/registry_hive.h"

namespace vantor {

namespace {

const QChar separator = QLatin1Char('\\');

// Builds the map key for a path: "\Software\\Foo\" becomes "software\foo", and a path of nothing
// but separators becomes the empty path of the root.
QString foldedPath(const QString& path) {
    QStringList parts = registryPathParts(path);
    for (QString& part : parts)
        part = part.toCaseFolded();
    return parts.join(separator);
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QStringList registryPathParts(const QString& path) {
    return path.split(separator, Qt::SkipEmptyParts);
}

bool isStorableRegistryName(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
        if (c.isHighSurrogate()) {
            if (i + 1 >= name.size() || !name.at(i + 1).isLowSurrogate())
                return false;
            // Steps over the low half just checked; the next pass would otherwise reject it as
            // unpaired.
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

bool RegistryHive::PathLess::operator()(const QString& a, const QString& b) const {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const QChar x = a.at(i);
        const QChar y = b.at(i);
        if (x == y)
            continue;
        // The separator sorts first so that "a\b" comes before "a b" and a subtree stays together.
        if (x == separator)
            return true;
        if (y == separator)
            return false;
        return x < y;
    }
    // One path is the beginning of the other here, so the shorter goes first: "a" before "a\b", a
    // parent before its children.
    return a.size() < b.size();
}

RegistryHive::RegistryHive() {
    // The root is stored under the empty path, which sorts before all others. deleteKey() refuses
    // that path, so looking up the root cannot fail.
    m_keys.emplace(QString(), Key{});
}

RegistryHive::Key* RegistryHive::find(const QString& path) {
    const auto it = m_keys.find(foldedPath(path));
    return it == m_keys.end() ? nullptr : &it->second;
}

const RegistryHive::Key* RegistryHive::find(const QString& path) const {
    const auto it = m_keys.find(foldedPath(path));
    return it == m_keys.end() ? nullptr : &it->second;
}

bool RegistryHive::hasKey(const QString& path) const {
    return find(path) != nullptr;
}

bool RegistryHive::createKey(const QString& path) {
    bool created = false;
    QString folded;
    QString shown;
    for (const QString& part : registryPathParts(path)) {
        if (!folded.isEmpty())
            folded += separator;
        folded += part.toCaseFolded();
        auto it = m_keys.find(folded);
        if (it == m_keys.end()) {
            it = m_keys.emplace(folded, Key{shown.isEmpty() ? part : shown + separator + part, {}})
                     .first;
            created = true;
        }
        // Continues from the stored spelling, not the one passed in: with "Foo" present, creating
        // "foo\Bar" stores the path "Foo\Bar".
        shown = it->second.path;
    }
    return created;
}

bool RegistryHive::deleteKey(const QString& path) {
    const QString folded = foldedPath(path);
    if (folded.isEmpty())
        return false;
    auto it = m_keys.find(folded);
    if (it == m_keys.end())
        return false;
    // The trailing separator keeps siblings out: deleting "a" takes "a\b" along but leaves "ab".
    // The first path without this prefix ends the subtree.
    const QString below = folded + separator;
    auto end = std::next(it);
    while (end != m_keys.end() && end->first.startsWith(below))
        ++end;
    m_keys.erase(it, end);
    return true;
}

const HiveValue* RegistryHive::findValue(const QString& path, const QString& name) const {
    const Key* key = find(path);
    if (!key)
        return nullptr;
    for (const HiveValue& value : key->values) {
        if (sameName(value.name, name))
            return &value;
    }
    return nullptr;
}

// Finds the value or appends an empty one; null means that the key is missing. Use the pointer
// before the list changes again, since an append may move the elements.
HiveValue* RegistryHive::valueSlot(const QString& path, const QString& name) {
    Key* key = find(path);
    if (!key)
        return nullptr;
    for (HiveValue& value : key->values) {
        if (sameName(value.name, name))
            return &value;
    }
    key->values.append(HiveValue{name, std::nullopt, {}});
    return &key->values.last();
}

bool RegistryHive::setValue(const QString& path, const QString& name, const RegistryValue& value) {
    HiveValue* slot = valueSlot(path, name);
    // A newly appended slot has no data and so differs from any value. A slot with raw text counts
    // as changed even when its data is equal, because the raw text is dropped and the value is
    // then stored as a modelled type.
    if (!slot || (slot->data == value && slot->raw.isEmpty()))
        return false;
    slot->data = value;
    slot->raw.clear();
    return true;
}

void RegistryHive::setRawValue(const QString& path, const QString& name, const QString& raw,
                               const std::optional<RegistryValue>& data) {
    if (HiveValue* slot = valueSlot(path, name)) {
        slot->data = data;
        slot->raw = raw;
    }
}

bool RegistryHive::deleteValue(const QString& path, const QString& name) {
    Key* key = find(path);
    if (!key)
        return false;
    for (qsizetype i = 0; i < key->values.size(); ++i) {
        if (sameName(key->values.at(i).name, name)) {
            key->values.removeAt(i);
            return true;
        }
    }
    return false;
}

QStringList RegistryHive::subkeyNames(const QString& path) const {
    const QString folded = foldedPath(path);
    auto it = m_keys.find(folded);
    if (it == m_keys.end())
        return {};
    // Stored paths have no leading separator, so for the root the prefix must be empty, which
    // matches every key.
    const QString below = folded.isEmpty() ? QString() : folded + separator;
    QStringList names;
    // Starts one past the key itself, which is not its own subkey.
    for (++it; it != m_keys.end() && it->first.startsWith(below); ++it) {
        // A separator in the remainder marks a deeper level: below "a", "a\b" leaves "b" and is
        // listed, while "a\b\c" leaves "b\c" and is skipped. The name comes from the stored path
        // because the map key has lost its case.
        if (!it->first.mid(below.size()).contains(separator))
            names << it->second.path.section(separator, -1);
    }
    return names;
}

QStringList RegistryHive::valueNames(const QString& path) const {
    QStringList names;
    if (const Key* key = find(path)) {
        for (const HiveValue& value : key->values)
            names << value.name;
    }
    return names;
}

// Map order already puts parents first. The pointers survive the creation or removal of other
// keys, since std::map does not move its nodes.
QList<const RegistryHive::Key*> RegistryHive::keys() const {
    QList<const Key*> all;
    for (const auto& entry : m_keys)
        all << &entry.second;
    return all;
}

} // namespace vantor
