#pragma once

// The GUI tests that need a real X server (global key grabs, a real pointer, a notification
// area) run on a private Xvfb of their own with the xcb platform: ctest runs everything else
// offscreen, and the machine's own display, if any, is never touched. Without Xvfb the test
// still runs, offscreen, and each case skips with the reason.

#include "support/x_session.h"

#include <QApplication>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QtTest>

// The base of such a test class: the session to drive the server with (xdotool, a tray host),
// and why there is none.
class XServerTest : public QObject {
public:
    XServerTest(XSession& session, QString skipReason)
        : m_session(session), m_skipReason(std::move(skipReason)) {}

protected:
    // Starts trayer as the notification area; why there is none, or empty.
    QString startTrayHost() {
        if (!m_skipReason.isEmpty())
            return m_skipReason;
        if (!m_session.startTrayHost())
            return m_session.error();
        if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000))
            return QStringLiteral("trayer did not take the notification area");
        return {};
    }

    XSession& m_session;
    // Why the X server could not be had; empty when the test runs on it.
    QString m_skipReason;
};

// Whether the icon sits in trayer's panel, 24 pixels high at the bottom of the 768-pixel screen.
inline bool inTrayPanel(const QSystemTrayIcon* icon) {
    const QRect place = icon->geometry();
    return place.isValid() && place.width() > 0 && place.top() >= 768 - 24;
}

// The main() of a test class derived from XServerTest: starts the server, points Qt at it and
// runs the cases; the server stops after the application has gone.
template <class Test> int runOnPrivateXServer(int argc, char** argv) {
    XSession session;
    const bool onX11 = session.start();
    qputenv("QT_QPA_PLATFORM", onX11 ? "xcb" : "offscreen");
    if (onX11)
        qputenv("DISPLAY", session.display().toLocal8Bit());
    // No accessibility bridge and no session bus: nothing on the private server would answer
    // them, and the X11 notification area is the one under test, not a desktop's D-Bus one.
    qputenv("NO_AT_BRIDGE", "1");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantor-test-bus");
    int result = 0;
    {
        QApplication app(argc, argv);
        Test test(session, onX11 ? QString() : session.error());
        result = QTest::qExec(&test, argc, argv);
    }
    session.stop();
    return result;
}
