// A wake-up from sleep as logind announces it, on a system bus of the test's own: a stand-in
// owns org.freedesktop.login1 and sends PrepareForSleep; the watch notices the wake-up (and not
// the going to sleep), and takes no such signal from anyone else on the bus.

#include "platform/linux/dialup/sleep_watch.h"
#include "support/fake_resolved.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QTest>

using namespace vantor;

namespace {

const QString Login = QStringLiteral("org.freedesktop.login1");

bool sendPrepareForSleep(QDBusConnection& from, bool goingToSleep) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << goingToSleep;
    return from.send(signal);
}

// Returns once the bus has handled everything `connection` sent before (a bus handles each
// connection's messages in order): what that sent has reached its receivers' sockets.
bool settle(QDBusConnection& connection) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    return connection.call(call).type() == QDBusMessage::ReplyMessage;
}

} // namespace

class TestSleepWatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void onlyLogindsWakeUpIsNoticed();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<test::FakeResolved> m_bus;
};

void TestSleepWatch::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Only its bus: the stand-in for resolved is not needed here.
    m_bus = std::make_unique<test::FakeResolved>(m_dir.path(), QString());
    const QString error = m_bus->startBus();
    if (!error.isEmpty())
        QSKIP(qPrintable(error));
}

void TestSleepWatch::onlyLogindsWakeUpIsNoticed() {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
    QDBusConnection impostor = QDBusConnection::connectToBus(address, QStringLiteral("other"));
    QVERIFY(logind.isConnected() && impostor.isConnected());
    QVERIFY(logind.registerService(Login));

    int wakes = 0;
    SleepWatch watch([&] { ++wakes; });
    QVERIFY(watch.watching());
    QVERIFY(settle(logind)); // the watch's subscription is in place before anything is sent

    QVERIFY(sendPrepareForSleep(logind, true)); // going to sleep: nothing to check yet
    QVERIFY(sendPrepareForSleep(impostor, false));
    QVERIFY(settle(impostor));
    QVERIFY(sendPrepareForSleep(logind, false));
    QVERIFY(QTest::qWaitFor([&] { return wakes >= 1; }, 10000));
    // Everything sent before logind's wake-up has been handled by now.
    QCOMPARE(wakes, 1);

    QVERIFY(sendPrepareForSleep(logind, false));
    QVERIFY(QTest::qWaitFor([&] { return wakes >= 2; }, 10000));
    QCOMPARE(wakes, 2);
    QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}

QTEST_GUILESS_MAIN(TestSleepWatch)
#include "tst_sleep_watch.moc"
