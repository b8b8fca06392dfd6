// Whether a session bus counts as configured, and that keeping D-Bus libraries from
// autolaunching one never hides a bus the user has.

#include "platform/linux/system/session_bus.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vantor;

// Sets the two environment variables and the socket file for each row, then checks the answer of
// sessionBusConfigured() before and after preventSessionBusAutolaunch().
class TestSessionBus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void autolaunchPreventedOnlyWithoutABus_data();
    void autolaunchPreventedOnlyWithoutABus();

private:
    QByteArray m_address, m_runtime;
    QTemporaryDir m_runtimeDir;
};

// Qt Test calls init() and cleanup() around each data row, so no row inherits the variables of the
// one before.
void TestSessionBus::init() {
    m_address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    m_runtime = qgetenv("XDG_RUNTIME_DIR");
}

void TestSessionBus::cleanup() {
    const auto restore = [](const char* name, const QByteArray& value) {
        // qgetenv() gives a null array for an unset variable and an empty one for a variable set
        // to nothing; restoring keeps the two apart.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("DBUS_SESSION_BUS_ADDRESS", m_address);
    restore("XDG_RUNTIME_DIR", m_runtime);
}

void TestSessionBus::autolaunchPreventedOnlyWithoutABus_data() {
    QTest::addColumn<QByteArray>("address"); // null: unset
    QTest::addColumn<bool>("runtimeBus");    // the standard socket exists in the runtime folder
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QByteArray>("addressAfter");
    QTest::newRow("address given") << QByteArray("unix:path=/run/user/1000/bus") << false << true
                                   << QByteArray("unix:path=/run/user/1000/bus");
    QTest::newRow("standard socket") << QByteArray() << true << true << QByteArray();
    QTest::newRow("no bus at all") << QByteArray() << false << false << QByteArray("disabled:");
    // Not null, so the variable is set but empty; it counts as no bus, just like an unset one.
    QTest::newRow("empty address") << QByteArray("") << false << false << QByteArray("disabled:");
    // A second call, or a child started by us, keeps the marker and still sees no bus.
    QTest::newRow("already prevented")
        << QByteArray("disabled:") << false << false << QByteArray("disabled:");
}

void TestSessionBus::autolaunchPreventedOnlyWithoutABus() {
    QFETCH(QByteArray, address);
    QFETCH(bool, runtimeBus);
    QFETCH(bool, configured);
    QFETCH(QByteArray, addressAfter);
    QVERIFY(m_runtimeDir.isValid());
    const QString socket = m_runtimeDir.filePath(QStringLiteral("bus"));
    // All rows share the folder. A file left by "standard socket" would make "no bus at all" look
    // configured.
    QFile::remove(socket);
    if (runtimeBus) {
        // A plain file will do for the row. It is closed at the end of this block and stays in the
        // folder.
        QFile file(socket);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtimeDir.path()));
    if (address.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QCOMPARE(sessionBusConfigured(), configured);
    preventSessionBusAutolaunch();
    QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), addressAfter);
    // The marker must not change the answer: "disabled:" is a non-empty address, yet it does not
    // count as a bus.
    QCOMPARE(sessionBusConfigured(), configured);
}

QTEST_GUILESS_MAIN(TestSessionBus)
#include "tst_session_bus.moc"
