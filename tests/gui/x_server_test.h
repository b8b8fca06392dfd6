#pragma once

// The GUI tests that need a real X server (global key grabs, a real pointer, a notification
// area) run on a private Xvfb of their own with the xcb platform: ctest runs everything else
// offscreen, and the machine's own display, if any, is never touched. Without Xvfb the test
// still runs, offscreen, and each case skips with the reason.

#include "support/x_session.h"

#include <QApplication>
#include <QObject>
#include <QString>
#include <QtTest>

// The base of such a test class: the session to drive the server with (xdotool, a tray host),
// and why there is none.
class XServerTest : public QObject {
public:
    XServerTest(XSession& session, QString skipReason)
        : m_session(session), m_skipReason(std::move(skipReason)) {}

protected:
    XSession& m_session;
    // Why the X server could not be had; empty when the test runs on it.
    QString m_skipReason;
};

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
