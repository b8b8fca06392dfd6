#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace vantor {

// Port: system-wide hotkeys without modifier keys, identified by the caller's id. A key held by
// another program (or already registered here) cannot be registered. pressed() is emitted on the
// user-interface thread for every press of a registered key, whatever the state of NumLock and
// CapsLock.
class GlobalHotkey : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~GlobalHotkey() override = default;

    // virtualKey is a Windows virtual-key code (see virtualKeyName()).
    virtual bool registerHotkey(int id, quint16 virtualKey) = 0;
    // Releases every key registered under the id. False when none was.
    virtual bool unregisterHotkey(int id) = 0;
    // Whether this session lets the program have a system-wide key at all. Where it does not,
    // every registration fails, and the user binds `vantor --change-line` in the desktop's own
    // shortcut settings instead.
    virtual bool isAvailable() const { return true; }

Q_SIGNALS:
    void pressed(int id);
};

// Windows virtual-key codes of the keys a hotkey may use.
namespace VirtualKey {
constexpr quint16 End = 0x23;
constexpr quint16 Home = 0x24;
constexpr quint16 F1 = 0x70;
constexpr quint16 F6 = 0x75;
constexpr quint16 F12 = 0x7B;
} // namespace VirtualKey

// "F1".."F12", "HOME", "END"; empty for any other code.
QString virtualKeyName(quint16 virtualKey);
// The names offered for the change-line hotkey, in the order of the drop-down.
QStringList hotkeyNames();
// The virtual key of one of hotkeyNames() (exact text); 0 for any other text.
quint16 hotkeyVirtualKey(const QString& name);

} // namespace vantor
