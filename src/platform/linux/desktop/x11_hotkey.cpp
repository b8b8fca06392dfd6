/*
 * Grabs keys on the X root windows and turns their presses into pressed() signals, and picks the
 * hotkey backend for the session. registerHotkey() translates a virtual key to X key codes, grabs
 * them and records them in m_grabs; nativeEventFilter() looks incoming presses up in that list,
 * and unregisterHotkey() and the destructor release what it holds. The connection is Qt's own,
 * which is why the grabbed presses arrive at Qt's native event filter.
 */
#include "platform/linux/desktop/x11_hotkey.h"

#include "platform/linux/desktop/portal_hotkey.h"
#include "platform/linux/system/session_bus.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <X11/keysym.h>
#include <algorithm>
#include <cstdlib>

namespace vantor {

namespace {

Q_LOGGING_CATEGORY(lcHotkey, "vantor.hotkey")

// The lock modifiers a hotkey must ignore: none, NumLock (Mod2), CapsLock, both.
constexpr quint16 LockVariants[] = {0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK,
                                    XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};
// The modifier keys fill the low eight bits of an event's state; the mouse buttons above them do
// not matter to a hotkey.
constexpr quint16 KeyModifierBits = 0xFF;

// Counts on F1 to F12 being consecutive in both numberings: F5 is 4 past VirtualKey::F1 and so
// becomes XK_F1 + 4, which is XK_F5.
xcb_keysym_t keysymOf(quint16 virtualKey) {
    if (virtualKey >= VirtualKey::F1 && virtualKey <= VirtualKey::F12)
        return XK_F1 + (virtualKey - VirtualKey::F1);
    if (virtualKey == VirtualKey::Home)
        return XK_Home;
    if (virtualKey == VirtualKey::End)
        return XK_End;
    return XCB_NO_SYMBOL;
}

// Stands in when no backend works, so that callers of makeGlobalHotkey() get an object that
// refuses instead of a null pointer.
class UnavailableHotkey : public GlobalHotkey {
public:
    using GlobalHotkey::GlobalHotkey;
    bool registerHotkey(int, quint16) override { return false; }
    bool unregisterHotkey(int) override { return false; }
    bool isAvailable() const override { return false; }
};

} // namespace

// Gives nullptr when there is no QGuiApplication or Qt does not run on X11, as with its native
// Wayland platform.
std::unique_ptr<X11Hotkey> X11Hotkey::create() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    return std::unique_ptr<X11Hotkey>(new X11Hotkey(x11->connection()));
}

X11Hotkey::X11Hotkey(xcb_connection_t* connection)
    : m_connection(connection), m_symbols(xcb_key_symbols_alloc(connection)) {
    // Each screen has a root window of its own, and a key must be grabbed on every one of them to
    // work everywhere.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem;
         xcb_screen_next(&it))
        m_roots.push_back(it.data->root);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11Hotkey::~X11Hotkey() {
    if (auto* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    // The grabs belong to Qt's connection, not to this object, so destroying the object alone
    // would leave the keys taken.
    for (const Grab& g : m_grabs)
        ungrab(g.keycodes);
    xcb_key_symbols_free(m_symbols);
}

// One symbol can sit on several physical keys, so there may be more than one code. The result is
// empty for an unsupported key or one the keyboard map lacks.
std::vector<xcb_keycode_t> X11Hotkey::keycodesOf(quint16 virtualKey) const {
    std::vector<xcb_keycode_t> result;
    const xcb_keysym_t keysym = keysymOf(virtualKey);
    if (keysym == XCB_NO_SYMBOL || !m_symbols)
        return result;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
    for (const xcb_keycode_t* c = codes; c && *c != XCB_NO_SYMBOL; ++c)
        result.push_back(*c);
    // The library allocates the list with malloc and leaves freeing it to the caller.
    std::free(codes);
    return result;
}

// A grab matches its modifiers exactly, so each lock state needs its own: one code on one screen
// takes 4 requests, two codes on two screens 16. On false some of them may have succeeded, and the
// caller must ungrab.
bool X11Hotkey::grab(const std::vector<xcb_keycode_t>& keycodes) {
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_window_t root : m_roots)
        for (xcb_keycode_t code : keycodes)
            for (quint16 mods : LockVariants)
                cookies.push_back(xcb_grab_key_checked(m_connection, 0, root, mods, code,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool ok = true;
    // The requests are sent first and checked afterwards, which saves a round trip for each. The
    // loop goes on after a failure so that every error is fetched and freed.
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            ok = false;
            std::free(error);
        }
    }
    return ok;
}

void X11Hotkey::ungrab(const std::vector<xcb_keycode_t>& keycodes) {
    // Checked, so the server has released the key for other clients when this returns.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_window_t root : m_roots)
        for (xcb_keycode_t code : keycodes)
            for (quint16 mods : LockVariants)
                cookies.push_back(xcb_ungrab_key_checked(m_connection, code, root, mods));
    // Errors are dropped. Ungrabbing a combination this client does not hold has no effect, so
    // registerHotkey() can pass the full list after a partial grab.
    for (xcb_void_cookie_t cookie : cookies)
        std::free(xcb_request_check(m_connection, cookie));
}

bool X11Hotkey::registerHotkey(int id, quint16 virtualKey) {
    // X would let the same client grab a key twice, but releasing one entry would then free the
    // key under the other. The id is not compared: one id may hold several keys.
    if (std::any_of(m_grabs.begin(), m_grabs.end(),
                    [&](const Grab& g) { return g.virtualKey == virtualKey; })) {
        qCDebug(lcHotkey) << "virtual key" << Qt::showbase << Qt::hex << virtualKey
                          << "is already registered";
        return false;
    }
    const std::vector<xcb_keycode_t> keycodes = keycodesOf(virtualKey);
    if (keycodes.empty()) {
        qCDebug(lcHotkey) << "no key to grab for virtual key" << Qt::showbase << Qt::hex
                          << virtualKey;
        return false;
    }
    if (!grab(keycodes)) {
        // Another client holds the key (BadAccess): give back the variants that were taken.
        ungrab(keycodes);
        qCDebug(lcHotkey) << "virtual key" << Qt::showbase << Qt::hex << virtualKey
                          << "is held by another client";
        return false;
    }
    m_grabs.push_back(Grab{id, virtualKey, keycodes});
    return true;
}

// Releases every key registered under the id, and returns false if there was none.
bool X11Hotkey::unregisterHotkey(int id) {
    // partition, not remove_if: the released grabs' key codes are still needed.
    const auto released = std::stable_partition(m_grabs.begin(), m_grabs.end(),
                                                [id](const Grab& g) { return g.id != id; });
    if (released == m_grabs.end())
        return false;
    for (auto it = released; it != m_grabs.end(); ++it)
        ungrab(it->keycodes);
    // Last, because the loop above still reads the key codes of these entries.
    m_grabs.erase(released, m_grabs.end());
    return true;
}

// A key grabbed on a root window is reported with that root as its event window; presses sent to
// ordinary windows are thereby told apart.
bool X11Hotkey::isRoot(xcb_window_t window) const {
    return std::find(m_roots.begin(), m_roots.end(), window) != m_roots.end();
}

// Returning true keeps the event from Qt, which happens only for a press that belongs to a grab.
bool X11Hotkey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client with SendEvent and is not part of the type.
    const quint8 type = event->response_type & 0x7F;
    if (type == XCB_MAPPING_NOTIFY) {
        // Later registrations look keys up in the new map; Qt still sees the event.
        xcb_refresh_keyboard_mapping(m_symbols, static_cast<xcb_mapping_notify_event_t*>(message));
        return false;
    }
    if (type != XCB_KEY_PRESS)
        return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    const quint16 lockMask = XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK;
    // Locks are masked out and other modifiers refuse the press. NumLock with CapsLock is 0x12 and
    // leaves 0, so it passes; NumLock with Control is 0x14 and leaves 0x04, so it does not.
    if (!isRoot(key->event) || (key->state & KeyModifierBits & ~lockMask) != 0)
        return false;
    for (const Grab& g : m_grabs) {
        if (std::find(g.keycodes.begin(), g.keycodes.end(), key->detail) == g.keycodes.end())
            continue;
        // Queued: the receiver may open windows or run nested loops, which must not happen
        // inside the platform's event processing.
        QMetaObject::invokeMethod(
            this, [this, id = g.id] { Q_EMIT pressed(id); }, Qt::QueuedConnection);
        return true;
    }
    return false;
}

std::unique_ptr<GlobalHotkey> makeGlobalHotkey() {
    // In a Wayland session an X11 grab reaches the program only while one of its XWayland
    // windows has the focus, so the portal comes first there, even when Qt runs on XWayland.
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // Created in a Wayland session too, as the fallback if the portal is missing. If the portal is
    // returned instead, this object is destroyed on the way out and takes its event filter with
    // it.
    std::unique_ptr<X11Hotkey> x11 = X11Hotkey::create();
    if (x11 && !wayland)
        return x11;
    if (sessionBusConfigured())
        if (auto portal = PortalHotkey::create(QDBusConnection::sessionBus()))
            return portal;
    if (x11)
        return x11;
    qCDebug(lcHotkey) << "neither X11 nor the shortcuts portal: hotkeys cannot be registered";
    // The last resort, so the result is never null.
    return std::make_unique<UnavailableHotkey>();
}

} // namespace vantor
