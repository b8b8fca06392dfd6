/*
 * Translates between virtual-key codes and the key names shown to the user, with virtualKeyName as
 * the one source for both directions.
 */
#include "support/global_hotkey.h"

namespace vantor {

QString virtualKeyName(quint16 virtualKey) {
    // F6 is 0x75, so 0x75 - 0x70 + 1 gives 6.
    if (virtualKey >= VirtualKey::F1 && virtualKey <= VirtualKey::F12)
        return QStringLiteral("F%1").arg(virtualKey - VirtualKey::F1 + 1);
    if (virtualKey == VirtualKey::Home)
        return QStringLiteral("HOME");
    if (virtualKey == VirtualKey::End)
        return QStringLiteral("END");
    return {};
}

QStringList hotkeyNames() {
    return {QStringLiteral("F6"),  QStringLiteral("F7"),   QStringLiteral("F8"),
            QStringLiteral("F9"),  QStringLiteral("F10"),  QStringLiteral("F11"),
            QStringLiteral("F12"), QStringLiteral("HOME"), QStringLiteral("END")};
}

quint16 hotkeyVirtualKey(const QString& name) {
    // Keeps out F1 to F5, which virtualKeyName can name but the list does not offer.
    if (!hotkeyNames().contains(name))
        return 0;
    for (quint16 key = VirtualKey::End; key <= VirtualKey::F12; ++key)
        if (virtualKeyName(key) == name)
            return key;
    return 0;
}

} // namespace vantor
