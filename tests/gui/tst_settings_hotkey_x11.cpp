// The settings window's hotkey on a private Xvfb server: choosing HOME and then END leaves only
// End grabbed and pressing it reaches the program; a typed F5 grabs nothing; unchecking frees the
// key for other programs again.
#include "gui/x_server_test.h"
#include "platform/linux/desktop/x11_hotkey.h"
#include "platform/linux/registry/file_registry.h"
#include "platform/linux/text/opencc_traditional.h"
#include "support/language.h"
#include "support/recording_message_boxes.h"
#include "vpn/runtime_settings.h"
#include "windows/settings_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <X11/keysym.h>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

using namespace vantor;

namespace {

constexpr int HotkeyId = 1;

} // namespace

class SettingsHotkeyX11Test : public XServerTest {
    Q_OBJECT

public:
    using XServerTest::XServerTest;

private:
    xcb_connection_t* m_other = nullptr; // another program on the same display
    xcb_key_symbols_t* m_symbols = nullptr;
    xcb_window_t m_root = 0;

    // Whether another program can grab the key now (it is free), releasing the grab again.
    bool freeForOthers(xcb_keysym_t keysym) const {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : XCB_NO_SYMBOL;
        std::free(codes);
        xcb_generic_error_t* error = xcb_request_check(
            m_other, xcb_grab_key_checked(m_other, 0, m_root, 0, code, XCB_GRAB_MODE_ASYNC,
                                          XCB_GRAB_MODE_ASYNC));
        const bool free = code != XCB_NO_SYMBOL && !error;
        std::free(error);
        std::free(xcb_request_check(
            m_other, xcb_ungrab_key_checked(m_other, XCB_GRAB_ANY, m_root, XCB_MOD_MASK_ANY)));
        return free;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!m_skipReason.isEmpty())
            QSKIP(qPrintable(m_skipReason));
        m_other = xcb_connect(m_session.display().toLocal8Bit().constData(), nullptr);
        QVERIFY(m_other && !xcb_connection_has_error(m_other));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_other)).data->root;
        m_symbols = xcb_key_symbols_alloc(m_other);
    }
    void cleanupTestCase() {
        if (m_symbols)
            xcb_key_symbols_free(m_symbols);
        if (m_other)
            xcb_disconnect(m_other);
    }

    void homeThenEnd() {
        QTemporaryDir directory;
        FileRegistry registry(directory.path());
        OpenccTraditional converter;
        Language language(converter);
        const QString title = QStringLiteral("Vantor v6.0");
        RecordingMessageBoxes messages;
        RuntimeSettings runtime;
        std::unique_ptr<X11Hotkey> hotkey = X11Hotkey::create();
        QVERIFY(hotkey);
        QSignalSpy presses(hotkey.get(), &GlobalHotkey::pressed);
        SettingsWindowHooks hooks;
        hooks.setHotKey = [&](quint16 key) { hotkey->registerHotkey(HotkeyId, key); };
        hooks.releaseHotkey = [&] { hotkey->unregisterHotkey(HotkeyId); };
        const SettingsWindowContext context{language, title, messages, registry, runtime, hooks};

        const auto choose = [&](bool enabled, const QString& name) {
            TForm7 window(context);
            window.show();
            window.shortcutkeycheck->setChecked(enabled);
            window.shortcutname->setEditText(name);
            window.sButton1->click();
            QVERIFY(!window.isVisible());
        };
        choose(true, QStringLiteral("HOME"));
        QVERIFY(!freeForOthers(XK_Home));
        choose(true, QStringLiteral("END"));
        QVERIFY(freeForOthers(XK_Home));
        QVERIFY(!freeForOthers(XK_End));
        // Events arrive in order: once End's press is seen, Home's would have been seen first.
        QVERIFY2(m_session.xdotool(
                     {QStringLiteral("key"), QStringLiteral("Home"), QStringLiteral("End")}),
                 qPrintable(m_session.error()));
        QTRY_COMPARE_WITH_TIMEOUT(presses.count(), 1, 10000);
        QCOMPARE(presses.at(0).at(0).toInt(), HotkeyId);

        // F5 is stored as typed and grabs nothing; the earlier key was not released either.
        choose(true, QStringLiteral("F5"));
        QVERIFY(freeForOthers(XK_F5));
        QCOMPARE(runtime.shortcutname, QStringLiteral("F5"));

        // Unchecked: released, free for other programs.
        choose(false, QStringLiteral("END"));
        QVERIFY(freeForOthers(XK_End));
        QVERIFY(messages.shown.isEmpty());
    }
};

int main(int argc, char** argv) {
    return runOnPrivateXServer<SettingsHotkeyX11Test>(argc, argv);
}

#include "tst_settings_hotkey_x11.moc"
