/*
 * Counts the users of named atoms in two hashes kept in step: case-folded name to atom, and atom
 * to its key and use count. Adding a new name fills both, and the delete that brings the count to
 * zero clears both.
 */
#include "support/atom_table.h"

namespace vantor {

namespace {
QString keyOf(const QString& name) {
    return name.toCaseFolded();
}
} // namespace

// The counter is 32 bits wide because a 16-bit one would wrap after 0xFFFF and never end the loop.
// 0 means the table is full.
AtomTable::Atom AtomTable::freeAtom() const {
    // Freed atoms are reused lowest first, as the system table does.
    for (quint32 atom = FirstAtom; atom <= 0xFFFF; ++atom)
        if (!m_entries.contains(static_cast<Atom>(atom)))
            return static_cast<Atom>(atom);
    return 0;
}

AtomTable::Atom AtomTable::addAtom(const QString& name) {
    if (name.isEmpty() || name.size() > MaxNameLength)
        return 0;
    const QString key = keyOf(name);
    if (const auto found = m_byKey.constFind(key); found != m_byKey.cend()) {
        ++m_entries[*found].uses;
        return *found;
    }
    const Atom atom = freeAtom();
    if (atom == 0)
        return 0;
    m_byKey.insert(key, atom);
    m_entries.insert(atom, Entry{key, 1});
    return atom;
}

bool AtomTable::deleteAtom(Atom atom) {
    const auto found = m_entries.find(atom);
    if (found == m_entries.end())
        return false;
    if (--found->uses == 0) {
        // The key is read from the entry, so this must come before the erase.
        m_byKey.remove(found->key);
        m_entries.erase(found);
    }
    return true;
}

AtomTable::Atom AtomTable::findAtom(const QString& name) const {
    return m_byKey.value(keyOf(name), 0);
}

int AtomTable::useCount(Atom atom) const {
    return m_entries.value(atom).uses;
}

AtomTable& AtomTable::global() {
    static AtomTable table;
    return table;
}

} // namespace vantor
