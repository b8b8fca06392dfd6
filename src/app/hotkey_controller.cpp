#include "app/hotkey_controller.h"

#include "support/atom_table.h"
#include "support/global_hotkey.h"

#include <QAction>

namespace vantor {

HotkeyController::HotkeyController(GlobalHotkey& hotkey, AtomTable& atoms, QAction* onechangeline,
                                   QObject* parent)
    : QObject(parent), m_hotkey(hotkey), m_atoms(atoms), m_onechangeline(onechangeline) {
    // Any id: only this program's keys reach here, and there is only one.
    connect(&m_hotkey, &GlobalHotkey::pressed, this, [this](int) { HotKeyDown(); });
}

void HotkeyController::SetHotKeyClick(quint16 virtualKey) {
    const AtomTable::Atom atom = m_atoms.addAtom(QLatin1String(atomName));
    // 16-bit arithmetic, as the id is a 16-bit value: a failed add (0) wraps like the original.
    m_id = quint16(atom - AtomTable::FirstAtom);
    m_registered = true;
    m_hotkey.registerHotkey(m_id, virtualKey);
}

void HotkeyController::releaseHotkey() {
    if (!m_registered)
        return;
    m_registered = false;
    m_hotkey.unregisterHotkey(m_id);
    m_atoms.deleteAtom(quint16(m_id + AtomTable::FirstAtom));
}

void HotkeyController::HotKeyDown() {
    if (m_onechangeline)
        m_onechangeline->trigger();
}

} // namespace vantor
