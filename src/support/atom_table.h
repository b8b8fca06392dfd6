#pragma once

#include <QHash>
#include <QString>

namespace vantor {

// A process-wide stand-in for the system's global atom table: string atoms numbered from 0xC000,
// names compared case-insensitively, each name counted by its users. Not thread-safe: used from
// the user-interface thread only.
class AtomTable {
public:
    using Atom = quint16;
    static constexpr Atom FirstAtom = 0xC000;
    static constexpr qsizetype MaxNameLength = 255;

    // The atom of the name, created on first use; every call raises the use count by one.
    // 0 for an empty or over-long name or when the table is full.
    Atom addAtom(const QString& name);
    // Lowers the atom's use count and frees it at zero. False when the atom is not in use.
    bool deleteAtom(Atom atom);
    // The atom of the name, 0 when absent. Does not change the use count.
    Atom findAtom(const QString& name) const;
    // The use count of an atom, 0 when it is free.
    int useCount(Atom atom) const;

    // The table shared by the whole process.
    static AtomTable& global();

private:
    struct Entry {
        QString key;
        int uses = 0;
    };
    Atom freeAtom() const;

    QHash<QString, Atom> m_byKey;
    QHash<Atom, Entry> m_entries;
};

} // namespace vantor
