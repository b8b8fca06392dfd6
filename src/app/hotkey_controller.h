#pragma once

#include <QObject>

class QAction;

namespace vantor {

class AtomTable;
class GlobalHotkey;

// The change-IP hotkey of the main window: one system-wide key without modifiers, identified by
// the global atom "MyHotKey" as the system's atom-based hotkey ids are. Every press of it, under
// whatever id, triggers the hidden `onechangeline` item.
class HotkeyController : public QObject {
    Q_OBJECT

public:
    static constexpr const char* atomName = "MyHotKey";

    HotkeyController(GlobalHotkey& hotkey, AtomTable& atoms, QAction* onechangeline,
                     QObject* parent = nullptr);

    // `SetHotKeyClick`: adds the atom (an existing one gains a use), keeps atom - 0xC000 as the
    // hotkey id and registers the key under it. Whether the key could be registered is not
    // checked: a key held elsewhere simply never fires.
    void SetHotKeyClick(quint16 virtualKey);
    // Unregisters the kept id and deletes the atom SetHotKeyClick added. Does nothing when no
    // key was set since the last release, so the atom is never deleted twice. Failures are
    // ignored.
    void releaseHotkey();

    bool isRegistered() const { return m_registered; }
    quint16 hotkeyId() const { return m_id; }

    // `HotKeyDown`: the click of `onechangeline`.
    void HotKeyDown();

private:
    GlobalHotkey& m_hotkey;
    AtomTable& m_atoms;
    QAction* m_onechangeline;
    quint16 m_id = 0;
    bool m_registered = false;
};

} // namespace vantor
