// Runs the X11 hotkey layer against a private Xvfb server and presses keys with xdotool.
#include "platform/linux/desktop/x11_hotkey.h"
#include "support/x_session.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <X11/keysym.h>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

using vantor::GlobalHotkey;
using vantor::X11Hotkey;
namespace VK = vantor::VirtualKey;

namespace {

// The test starts its own executable with one of these as the sole argument, and main compares
// them exactly.
const char* const ProbeOffscreen = "--probe-offscreen";
const char* const ProbeWithoutGui = "--probe-without-gui";

// What a probe child exits with: 0 when registration failed quietly as it must.
int probeWithoutX11() {
    // The factory must hand out an object even without X11. A null pointer would crash the child,
    // which the parent sees as an abnormal exit.
    auto hotkey = vantor::makeGlobalHotkey();
    return hotkey->registerHotkey(1, VK::F6) ? 1 : 0;
}

} // namespace

// Two X clients take part: the X11Hotkey under test and m_other, which competes for the same keys
// to show from outside whether a grab is held. Cases that need the server skip themselves when
// m_skipReason is set; withoutX11RegistrationFails runs either way.
class TestX11Hotkey : public QObject {
    Q_OBJECT
public:
    TestX11Hotkey(QString display, QString skipReason)
        : m_display(std::move(display)), m_skipReason(std::move(skipReason)) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void pressReachesTheId_data();
    void pressReachesTheId();
    void unregisterStopsThePresses();
    void keyHeldByAnotherClientIsRefused();
    void sameKeyTwiceIsRefused();
    void keyWithoutKeysymIsRefused();
    void destroyingReleasesTheKeys();
    void withoutX11RegistrationFails_data();
    void withoutX11RegistrationFails();

private:
    void xdotool(const QStringList& args) const;
    quint16 modifierState() const;
    bool otherClientGrabs(xcb_keysym_t keysym, quint16 modifiers) const;
    void releaseOtherClientGrabs() const;

    QString m_display;
    QString m_skipReason;
    xcb_connection_t* m_other = nullptr; // a second X client
    xcb_key_symbols_t* m_symbols = nullptr;
    xcb_window_t m_root = 0;
};

// With a skip reason this leaves m_other null, which is what both cleanup slots test before
// touching the server.
void TestX11Hotkey::initTestCase() {
    if (!m_skipReason.isEmpty())
        return;
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    m_other = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    // xcb_connect returns a connection object even when connecting fails, so the error state has
    // to be asked for separately.
    QVERIFY(m_other && !xcb_connection_has_error(m_other));
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_other)).data->root;
    m_symbols = xcb_key_symbols_alloc(m_other);
}

void TestX11Hotkey::cleanupTestCase() {
    // The symbol table was allocated for m_other, so it goes before the connection does.
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
    if (m_other)
        xcb_disconnect(m_other);
}

void TestX11Hotkey::cleanup() {
    if (!m_other)
        return;
    // Drop the other client's grabs and leave both locks off for the next case.
    releaseOtherClientGrabs();
    // The lock keys toggle, so each is pressed only if its bit is still set. Pressing blindly
    // would switch a lock on for the next case.
    const quint16 state = modifierState();
    if (state & XCB_MOD_MASK_2)
        xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")});
    if (state & XCB_MOD_MASK_LOCK)
        xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
}

// A failed QVERIFY2 in here returns from this helper only. The calling case is marked as failed
// but carries on with its next statement.
void TestX11Hotkey::xdotool(const QStringList& args) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    // This also fails when xdotool could not be started at all, for example because it is not
    // installed.
    QVERIFY2(p.waitForFinished(20000), "xdotool did not finish");
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
             p.readAllStandardError().constData());
}

// The pointer reply carries the modifier bits together with the mouse buttons, so callers mask out
// the locks they want. A failed query reads as 0, the same as no lock on.
quint16 TestX11Hotkey::modifierState() const {
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(m_other, xcb_query_pointer(m_other, m_root), nullptr);
    const quint16 mask = reply ? reply->mask : 0;
    std::free(reply);
    return mask;
}

// The probe is a real grab: after true, m_other holds the key until releaseOtherClientGrabs runs,
// which cleanup does at the latest. X grabs match modifiers exactly, so a probe with 0 says
// nothing about the lock variants.
bool TestX11Hotkey::otherClientGrabs(xcb_keysym_t keysym, quint16 modifiers) const {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
    const xcb_keycode_t code = codes ? codes[0] : XCB_NO_SYMBOL;
    std::free(codes);
    // The checked request waits for the server's verdict. An error comes back when another client
    // already holds this key with these modifiers.
    xcb_generic_error_t* error =
        xcb_request_check(m_other, xcb_grab_key_checked(m_other, 0, m_root, modifiers, code,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return code != XCB_NO_SYMBOL && !error;
}

void TestX11Hotkey::releaseOtherClientGrabs() const {
    // Checked: the server must have processed it before this client's next request.
    std::free(xcb_request_check(
        m_other, xcb_ungrab_key_checked(m_other, XCB_GRAB_ANY, m_root, XCB_MOD_MASK_ANY)));
}

// The key is given twice, as the virtual key code to register and as the name xdotool presses.
// lockMask is the state the server must report once the listed locks have been pressed.
void TestX11Hotkey::pressReachesTheId_data() {
    QTest::addColumn<int>("virtualKey");
    QTest::addColumn<QString>("keyName");
    QTest::addColumn<QStringList>("locks");
    QTest::addColumn<int>("lockMask");
    QTest::newRow("F6") << 0x75 << "F6" << QStringList() << 0;
    QTest::newRow("F6, NumLock on")
        << 0x75 << "F6" << QStringList{"Num_Lock"} << int(XCB_MOD_MASK_2);
    QTest::newRow("F6, CapsLock on")
        << 0x75 << "F6" << QStringList{"Caps_Lock"} << int(XCB_MOD_MASK_LOCK);
    QTest::newRow("F6, both locks on") << 0x75 << "F6" << QStringList{"Num_Lock", "Caps_Lock"}
                                       << int(XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK);
    QTest::newRow("F12") << 0x7B << "F12" << QStringList() << 0;
    QTest::newRow("HOME, NumLock on")
        << 0x24 << "Home" << QStringList{"Num_Lock"} << int(XCB_MOD_MASK_2);
    QTest::newRow("END") << 0x23 << "End" << QStringList() << 0;
}

void TestX11Hotkey::pressReachesTheId() {
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    QFETCH(int, virtualKey);
    QFETCH(QString, keyName);
    QFETCH(QStringList, locks);
    QFETCH(int, lockMask);
    auto hotkey = X11Hotkey::create();
    QVERIFY(hotkey);
    QSignalSpy spy(hotkey.get(), &GlobalHotkey::pressed);
    // Registration comes before the locks are switched on, so one registration has to cover the
    // lock states that arise later.
    QVERIFY(hotkey->registerHotkey(7, quint16(virtualKey)));
    for (const QString& lock : locks)
        xdotool({QStringLiteral("key"), lock});
    // Proves that the lock keys took effect and that none was left on by the previous case.
    // Otherwise a lock row could pass without a lock being on.
    QCOMPARE(modifierState() & (XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK), lockMask);
    xdotool({QStringLiteral("key"), keyName});
    // The event loop runs while waiting, which lets the press travel from the server to the
    // signal.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toInt(), 7);
}

void TestX11Hotkey::unregisterStopsThePresses() {
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    auto hotkey = X11Hotkey::create();
    QSignalSpy spy(hotkey.get(), &GlobalHotkey::pressed);
    QVERIFY(hotkey->registerHotkey(1, VK::F6));
    QVERIFY(hotkey->registerHotkey(2, 0x76));
    QVERIFY(hotkey->unregisterHotkey(1));
    // The id is forgotten by the first call, so a repeat reports failure.
    QVERIFY(!hotkey->unregisterHotkey(1));
    // Events arrive in order: once F7's press is seen, F6's would have been seen before it.
    xdotool({QStringLiteral("key"), QStringLiteral("F6"), QStringLiteral("F7")});
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toInt(), 2);
    QVERIFY2(otherClientGrabs(XK_F6, 0), "F6 is still grabbed after unregistering");
}

void TestX11Hotkey::keyHeldByAnotherClientIsRefused() {
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    QVERIFY(otherClientGrabs(XK_F8, 0));
    auto hotkey = X11Hotkey::create();
    // 0x77 is F8. The other client holds only the plain key, so the registration meets a conflict
    // on one combination while the lock variants are still free.
    QVERIFY(!hotkey->registerHotkey(3, 0x77));
    // The lock variants taken before the refusal were given back.
    QVERIFY2(otherClientGrabs(XK_F8, XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK),
             "a partial grab was left behind");
    releaseOtherClientGrabs();
    // The same object, id and key work once the key is free, so the refusal left nothing behind in
    // the object either.
    QVERIFY(hotkey->registerHotkey(3, 0x77));
    QVERIFY(!otherClientGrabs(XK_F8, 0));
}

void TestX11Hotkey::sameKeyTwiceIsRefused() {
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    auto hotkey = X11Hotkey::create();
    QSignalSpy spy(hotkey.get(), &GlobalHotkey::pressed);
    QVERIFY(hotkey->registerHotkey(1, 0x78));
    // X lets one client grab the same key again, so this refusal has to come from the hotkey
    // object's own records and not from the server.
    QVERIFY(!hotkey->registerHotkey(2, 0x78));
    xdotool({QStringLiteral("key"), QStringLiteral("F9")});
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
}

void TestX11Hotkey::keyWithoutKeysymIsRefused() {
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    auto hotkey = X11Hotkey::create();
    QVERIFY(!hotkey->registerHotkey(1, 0x41)); // 'A': not a hotkey key
    QVERIFY(!hotkey->registerHotkey(1, 0));
    // Neither refused registration may leave id 1 behind.
    QVERIFY(!hotkey->unregisterHotkey(1));
}

void TestX11Hotkey::destroyingReleasesTheKeys() {
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    auto hotkey = X11Hotkey::create();
    QVERIFY(hotkey->registerHotkey(1, 0x79));
    // Shows that the grab was held, without which the success after reset() would prove nothing.
    QVERIFY(!otherClientGrabs(XK_F10, 0));
    hotkey.reset();
    QVERIFY(otherClientGrabs(XK_F10, 0));
}

void TestX11Hotkey::withoutX11RegistrationFails_data() {
    QTest::addColumn<QString>("mode");
    // The child inherits DISPLAY from main, so the platform in use has to decide, not whether a
    // server can be reached.
    QTest::newRow("offscreen platform, X server present") << ProbeOffscreen;
    QTest::newRow("no GUI application") << ProbeWithoutGui;
}

void TestX11Hotkey::withoutX11RegistrationFails() {
    QFETCH(QString, mode);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A child process is needed because this one already has its application object, whose
    // platform cannot be changed afterwards.
    child.start(QCoreApplication::applicationFilePath(), {mode});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char** argv) {
    // Probe runs are handled before the server is started, so a child never launches one of its
    // own.
    if (argc == 2 && qstrcmp(argv[1], ProbeWithoutGui) == 0) {
        QCoreApplication app(argc, argv);
        return probeWithoutX11();
    }
    if (argc == 2 && qstrcmp(argv[1], ProbeOffscreen) == 0) {
        // Replaces the value inherited from the parent, which is "xcb" when its server is running.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return probeWithoutX11();
    }

    XSession server;
    // A failed start is not a test failure: its error text becomes the skip reason, and the tests
    // run on the offscreen platform.
    const bool onX11 = server.start();
    // CTest runs everything offscreen; this test needs the xcb platform on its own server.
    qputenv("QT_QPA_PLATFORM", onX11 ? "xcb" : "offscreen");
    if (onX11)
        qputenv("DISPLAY", server.display().toLocal8Bit());
    int result = 0;
    {
        // The inner scope destroys the application and the test before server.stop(), so that Qt
        // closes its X connection while the server still exists. The environment above must be set
        // before this line, since the platform is chosen during construction.
        QGuiApplication app(argc, argv);
        TestX11Hotkey test(server.display(), onX11 ? QString() : server.error());
        result = QTest::qExec(&test, argc, argv);
    }
    server.stop();
    return result;
}

#include "tst_x11_hotkey.moc"
