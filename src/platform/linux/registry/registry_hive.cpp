/*
 * Holds one root's keys and values in memory. Keys are not nested objects but entries of one
 * sorted map from case-folded path to Key, so lookups ignore case and a subtree is a contiguous
 * run that deleteKey and subkeyNames walk. Each key keeps its values in a HiveValueList, which
 * pairs slots in order of first insertion with an index from folded name to slot. The spelling
 * first used for a key or value is the one shown.
 */
#include "platform/linux/registry/registry_hive.h"

namespace vantor {

namespace {

const QChar separator = QLatin1Char('\\');

// The map key for a path: "\Software\\Vantor\" becomes "software\vantor", and a path without parts
// becomes the empty text, which is the root.
QString foldedPath(const QString& path) {
    QStringList parts = registryPathParts(path);
    for (QString& part : parts)
        part = part.toCaseFolded();
    return parts.join(separator);
}

} // namespace

// Folds one code point at a time, joining surrogate pairs first so letters beyond 16 bits fold
// too. An unpaired surrogate passes through the other branch.
QString foldedRegistryName(const QString& name) {
    QString folded;
    folded.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            folded +=
                QChar::fromUcs4(QChar::toCaseFolded(QChar::surrogateToUcs4(c, name.at(i + 1))));
            ++i;
        } else {
            folded += c.toCaseFolded();
        }
    }
    return folded;
}

// The pointer leads into the slots, so appending to the list or removing from it can invalidate
// it.
const HiveValue* HiveValueList::find(const QString& name) const {
    const auto it = m_positions.constFind(foldedRegistryName(name));
    return it == m_positions.cend() ? nullptr : &*m_slots[size_t(*it)];
}

// An existing entry keeps its spelling even when `name` differs in case. A new one has neither
// data nor raw, so the caller must fill it at once.
HiveValue& HiveValueList::findOrAppend(const QString& name) {
    const QString folded = foldedRegistryName(name);
    auto it = m_positions.find(folded);
    if (it == m_positions.end()) {
        it = m_positions.insert(folded, qsizetype(m_slots.size()));
        m_slots.emplace_back(HiveValue{name, std::nullopt, {}});
    }
    return *m_slots[size_t(*it)];
}

bool HiveValueList::remove(const QString& name) {
    const auto it = m_positions.constFind(foldedRegistryName(name));
    if (it == m_positions.cend())
        return false;
    // The slot is emptied, not erased, so the positions stored for the other names stay right.
    m_slots[size_t(*it)].reset();
    m_positions.erase(it);
    // Gaps are closed once half the slots or more are empty: with 16 slots, the removal that
    // leaves 8 values triggers it. This keeps repeated removals cheap and the slots from growing
    // without bound; lists under 16 slots are left alone.
    if (m_slots.size() >= 16 && size_t(m_positions.size()) * 2 <= m_slots.size())
        closeGaps();
    return true;
}

void HiveValueList::closeGaps() {
    std::vector<std::optional<HiveValue>> kept;
    kept.reserve(size_t(m_positions.size()));
    for (std::optional<HiveValue>& slot : m_slots) {
        if (!slot)
            continue;
        // Must come before the move, which takes the name out of the slot. The index already has
        // this name, so only its position changes.
        m_positions[foldedRegistryName(slot->name)] = qsizetype(kept.size());
        kept.push_back(std::move(slot));
    }
    m_slots = std::move(kept);
}

QStringList registryPathParts(const QString& path) {
    return path.split(separator, Qt::SkipEmptyParts);
}

// Tells whether a text fits on a .reg line: no control characters, tabs included, and no unpaired
// surrogates. An empty name passes.
bool isStorableRegistryName(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
        if (c.isHighSurrogate()) {
            if (i + 1 >= name.size() || !name.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// Without the separator rule, "a b" would fall between "a" and "a\b", since a space is below a
// backslash, and walks over the subtree of "a" would stop too early. When one path is the start of
// the other the shorter comes first, so parents precede children.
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
    return a.size() < b.size();
}

RegistryHive::RegistryHive() {
    // The root key exists from the start and deleteKey refuses it, so an empty path is always
    // found.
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

// Creates missing parents as well and returns true when at least one key was new. An empty path
// creates nothing.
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
        // Continues from the stored spelling: with "Software" present, creating "SOFTWARE\New"
        // stores "Software\New".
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
    // The trailing separator limits the run to real descendants; without it, deleting "ab" would
    // also take "abc".
    const QString below = folded + separator;
    auto end = std::next(it);
    while (end != m_keys.end() && end->first.startsWith(below))
        ++end;
    m_keys.erase(it, end);
    return true;
}

const HiveValue* RegistryHive::findValue(const QString& path, const QString& name) const {
    const Key* key = find(path);
    return key ? key->values.find(name) : nullptr;
}

// Returns true only for a change. A missing key gives false and is not created.
bool RegistryHive::setValue(const QString& path, const QString& name, const RegistryValue& value) {
    Key* key = find(path);
    if (!key)
        return false;
    HiveValue& slot = key->values.findOrAppend(name);
    // Equal data with a raw form still counts as a change, because dropping raw changes the type
    // that gets written.
    if (slot.data == value && slot.raw.isEmpty())
        return false;
    slot.data = value;
    slot.raw.clear();
    return true;
}

void RegistryHive::setRawValue(const QString& path, const QString& name, const QString& raw,
                               const std::optional<RegistryValue>& data) {
    // A missing key is ignored without a report, so the key has to be created first, as
    // parseRegText does.
    if (Key* key = find(path)) {
        HiveValue& slot = key->values.findOrAppend(name);
        slot.data = data;
        slot.raw = raw;
    }
}

bool RegistryHive::deleteValue(const QString& path, const QString& name) {
    Key* key = find(path);
    return key && key->values.remove(name);
}

QStringList RegistryHive::subkeyNames(const QString& path) const {
    const QString folded = foldedPath(path);
    auto it = m_keys.find(folded);
    if (it == m_keys.end())
        return {};
    // The root takes an empty prefix, which every path starts with; a lone separator would match
    // none.
    const QString below = folded.isEmpty() ? QString() : folded + separator;
    QStringList names;
    // Visits the whole subtree but keeps direct children: below "software", "software\a" is listed
    // and "software\a\b" is skipped.
    for (++it; it != m_keys.end() && it->first.startsWith(below); ++it) {
        if (!it->first.mid(below.size()).contains(separator))
            names << it->second.path.section(separator, -1);
    }
    return names;
}

QStringList RegistryHive::valueNames(const QString& path) const {
    QStringList names;
    if (const Key* key = find(path)) {
        names.reserve(key->values.size());
        for (const HiveValue& value : key->values)
            names << value.name;
    }
    return names;
}

// Root first and parents before their children, the order formatRegText writes. The pointers lead
// into this hive and must not outlive it or the deletion of their keys.
QList<const RegistryHive::Key*> RegistryHive::keys() const {
    QList<const Key*> all;
    for (const auto& entry : m_keys)
        all << &entry.second;
    return all;
}

} // namespace vantor
