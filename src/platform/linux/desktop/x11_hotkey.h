#pragma once

#include "support/global_hotkey.h"

#include <QAbstractNativeEventFilter>
#include <memory>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace vantor {

// Global hotkeys through passive key grabs on the X11 root windows of the application's own X
// connection. Each key is grabbed without modifiers and with the NumLock/CapsLock combinations, so
// those locks do not matter. Must be destroyed before the QGuiApplication.
class X11Hotkey : public GlobalHotkey, public QAbstractNativeEventFilter {
public:
    // nullptr when the application does not run on X11 (offscreen, Wayland, no QGuiApplication).
    static std::unique_ptr<X11Hotkey> create();
    ~X11Hotkey() override;
    X11Hotkey(const X11Hotkey&) = delete;
    X11Hotkey& operator=(const X11Hotkey&) = delete;

    bool registerHotkey(int id, quint16 virtualKey) override;
    bool unregisterHotkey(int id) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        int id;
        quint16 virtualKey;
        std::vector<xcb_keycode_t> keycodes;
    };
    explicit X11Hotkey(xcb_connection_t* connection);
    bool grab(const std::vector<xcb_keycode_t>& keycodes);
    void ungrab(const std::vector<xcb_keycode_t>& keycodes);
    std::vector<xcb_keycode_t> keycodesOf(quint16 virtualKey) const;
    bool isRoot(xcb_window_t window) const;

    xcb_connection_t* m_connection;
    xcb_key_symbols_t* m_symbols;
    std::vector<xcb_window_t> m_roots;
    std::vector<Grab> m_grabs;
};

// The hotkey layer of this session: X11 when the application runs on it, otherwise a layer whose
// registrations always fail.
std::unique_ptr<GlobalHotkey> makeGlobalHotkey();

} // namespace vantor
