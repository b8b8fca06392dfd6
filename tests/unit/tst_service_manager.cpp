// The service manager unit: its rules over any manager (a recording one, as no systemd runs
// here), the unit names of systemd, and, where the machine has systemd on a system bus, the real
// manager.
#include "platform/linux/system/systemd_service_control.h"
#include "support/recording_service_control.h"
#include "support/service_manager.h"

#include <QDBusConnection>
#include <QtTest>

using namespace vantor;
using vantor::test::RecordingServiceControl;

// Drives TServiceManager through Connect, OpenServiceConnection and then the call under test,
// mostly over a RecordingServiceControl. A test fills in the states or entries that the control
// pretends to have, and afterwards reads its requests list to see what the manager really passed
// on. A false result with an empty list therefore means that the manager refused by itself. Every
// test builds its own control and manager, so no state passes from one to the next. The last slot
// repeats the main rules on the real system and skips itself where there is none.
class ServiceManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connect_data();
    // Hides QObject::connect inside this class; a signal connection made here would need the
    // qualified name.
    void connect();
    void startRules_data();
    void startRules();
    void openingAnotherServiceReplacesTheCurrentOne();
    void controlsReachTheCurrentService();
    void startTypesNeedNoConnection();
    void serviceList();
    void stateTexts_data();
    void stateTexts();
    void unitNames_data();
    void unitNames();
    void systemdOnTheSystemBus();
};

// Only a reachable manager with no machine and no database named gives a connection; each failing
// row changes just one of the three.
void ServiceManagerTest::connect_data() {
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("database");
    QTest::addColumn<bool>("connected");
    QTest::newRow("local manager") << true << ""
                                   << "" << true;
    QTest::newRow("manager not reachable (no bus, no rights)") << false << ""
                                                               << "" << false;
    // The literal stands for \\server, with two backslashes.
    QTest::newRow("another machine") << true << "\\\\server"
                                     << "" << false;
    QTest::newRow("another database") << true << ""
                                      << "ServicesFailed" << false;
}

void ServiceManagerTest::connect() {
    QFETCH(bool, reachable);
    QFETCH(QString, machine);
    QFETCH(QString, database);
    QFETCH(bool, connected);
    RecordingServiceControl control;
    control.canReach = reachable;
    // The service exists and is stopped in every row, so the open and the start below depend on
    // the connection alone.
    control.states["RasMan"] = ServiceState::Stopped;
    TServiceManager manager(control);

    QCOMPARE(manager.Connect(machine, database, 0x1), connected);
    QCOMPARE(manager.isConnected(), connected);
    // Without a connection every open fails, and so every start.
    QCOMPARE(manager.OpenServiceConnection("RasMan"), connected);
    // Follows the open: with a connection the stopped service can be started, without one there is
    // no current service to start.
    QCOMPARE(manager.StartService(), connected);
}

void ServiceManagerTest::startRules_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("stateBefore"); // 0: no such service
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QStringList>("requests");
    QTest::newRow("stopped service starts")
        << "RasMan" << int(ServiceState::Stopped) << true << true << QStringList{"start RasMan"};
    // A start of a running service returns false, and the empty list shows that the request never
    // reached the control.
    QTest::newRow("running service: false, nothing asked")
        << "RasMan" << int(ServiceState::Running) << true << false << QStringList();
    QTest::newRow("unknown service: not opened, no start")
        << "NoSuchService" << 0 << false << false << QStringList();
    QTest::newRow("no name") << "" << 0 << false << false << QStringList();
}

void ServiceManagerTest::startRules() {
    QFETCH(QString, service);
    QFETCH(int, stateBefore);
    QFETCH(bool, opened);
    QFETCH(bool, started);
    QFETCH(QStringList, requests);
    RecordingServiceControl control;
    // For 0 no entry may be made, since an entry in states is what makes a service exist for the
    // recording control.
    if (stateBefore != 0)
        control.states[service] = ServiceState(stateBefore);
    TServiceManager manager(control);
    QVERIFY(manager.Connect());

    QCOMPARE(manager.OpenServiceConnection(service), opened);
    QCOMPARE(manager.StartService(), started);
    // The whole list is compared, so a surplus request fails the test as well as a missing one.
    QCOMPARE(control.requests, requests);
    // An accepted start leaves the service pending and not running; a refused one leaves the state
    // as it was, and without an open service the status is 0.
    if (started)
        QCOMPARE(manager.GetStatus(), int(ServiceState::StartPending));
    else if (stateBefore != 0)
        QCOMPARE(manager.GetStatus(), stateBefore);
    else
        QCOMPARE(manager.GetStatus(), 0);
    // A start with arguments is refused: the manager cannot pass them.
    QVERIFY(!manager.StartService(1, {"-debug"}));
    // Still the same list: in the first row it holds the one "start RasMan" from above and no
    // second start.
    QCOMPARE(control.requests, requests);
}

// A failed open also drops the service opened before. If CryptSvc stayed current after the failed
// open of "Gone", the next StartService() would start a service the caller did not mean.
void ServiceManagerTest::openingAnotherServiceReplacesTheCurrentOne() {
    RecordingServiceControl control;
    control.states["CryptSvc"] = ServiceState::Stopped;
    TServiceManager manager(control);
    QVERIFY(manager.Connect());
    QVERIFY(manager.OpenServiceConnection("CryptSvc"));
    QVERIFY(!manager.OpenServiceConnection("Gone"));
    QCOMPARE(manager.currentService(), QString());
    QVERIFY(!manager.StartService());
    // CryptSvc is stopped and could be started, so an empty list proves that it was no longer the
    // target.
    QVERIFY(control.requests.isEmpty());
}

void ServiceManagerTest::controlsReachTheCurrentService() {
    RecordingServiceControl control;
    control.states["netman"] = ServiceState::Running;
    TServiceManager manager(control);
    QVERIFY(manager.Connect());
    QVERIFY(manager.OpenServiceConnection("netman"));
    QVERIFY(manager.ServiceRunning());
    QVERIFY(!manager.ServiceStopped());
    QVERIFY(manager.StopService());
    // Pause and continue are passed on although a stop was requested just before: the manager
    // leaves it to the control to judge whether they fit the state.
    manager.PauseService();
    manager.ContinueService();
    manager.ShutdownService(); // no such control here: nothing asked
    // The parentheses around the list are needed because QCOMPARE is a macro and would take the
    // commas inside the braces as separators of its own arguments.
    QCOMPARE(control.requests, (QStringList{"stop netman", "pause netman", "resume netman"}));
}

// Start types are set by service name, so neither Connect() nor an open service is needed, unlike
// for start and stop.
void ServiceManagerTest::startTypesNeedNoConnection() {
    RecordingServiceControl control;
    control.states["Dhcp"] = ServiceState::Stopped;
    TServiceManager manager(control);
    QVERIFY(manager.EnableService("Dhcp"));
    QVERIFY(manager.ManualService("Dhcp"));
    QVERIFY(manager.DisableService("Dhcp"));
    // The refusal comes from the control and not from the manager: the request for "Gone" is still
    // recorded as the last entry below.
    QVERIFY(!manager.DisableService("Gone"));
    QCOMPARE(control.requests,
             (QStringList{QStringLiteral("type Dhcp %1").arg(int(ServiceStartType::Automatic)),
                          QStringLiteral("type Dhcp %1").arg(int(ServiceStartType::OnDemand)),
                          QStringLiteral("type Dhcp %1").arg(int(ServiceStartType::Disabled)),
                          QStringLiteral("type Gone %1").arg(int(ServiceStartType::Disabled))}));
}

void ServiceManagerTest::serviceList() {
    RecordingServiceControl control;
    // The entries cover a path with capitals, an entry without path or known start type, and a
    // disabled but paused service.
    control.entries = {
        {"dbus.service", "D-Bus System Message Bus", "/usr/bin/DBUS-daemon",
         ServiceStartType::Automatic, ServiceState::Running},
        {"getty@tty1.service", "Getty on tty1", "", ServiceStartType::Unknown,
         ServiceState::Stopped},
        {"x.service", "X", "/usr/sbin/x", ServiceStartType::Disabled, ServiceState::Paused},
    };
    TServiceManager manager(control);

    // Without a connection: false, the list stays as it was.
    QVERIFY(!manager.GetSvcList());
    // Empty although the control already has three entries, so nothing was read before the
    // connection.
    QVERIFY(manager.svrlist().isEmpty());

    QVERIFY(manager.Connect());
    QVERIFY(manager.GetSvcList());
    QCOMPARE(manager.svrlist().size(), 3);
    // Refers to an element of the manager's list, so it must not be used after the next listing
    // further down has replaced that list.
    const tSvrlist& dbus = manager.svrlist().at(0);
    QCOMPARE(dbus.svrname, QStringLiteral("dbus.service"));
    QCOMPARE(dbus.displayname, QStringLiteral("D-Bus System Message Bus"));
    // The path is turned to lower case: "DBUS-daemon" in the entry becomes "dbus-daemon" here,
    // while the display name keeps its capitals.
    QCOMPARE(dbus.svrpath, QStringLiteral("/usr/bin/dbus-daemon"));
    QCOMPARE(dbus.svrtype, QStringLiteral("auto"));
    QCOMPARE(dbus.status, QStringLiteral("running"));
    // The entries carry no publisher, so this stays empty and the flag below stays false.
    QCOMPARE(dbus.publisher, QString());
    QVERIFY(!dbus.ismicrosoft);
    // An unknown start type has no text and gives an empty string.
    QCOMPARE(manager.svrlist().at(1).svrtype, QString());
    QCOMPARE(manager.svrlist().at(1).status, QStringLiteral("stopped"));
    QCOMPARE(manager.svrlist().at(2).svrtype, QStringLiteral("disable"));
    QCOMPARE(manager.svrlist().at(2).status, QStringLiteral("paused"));

    // A second listing replaces the first.
    QVERIFY(manager.GetSvcList());
    // Three and not six: the entries are not appended to the earlier ones.
    QCOMPARE(manager.svrlist().size(), 3);
    // A manager that cannot list leaves the list as it was.
    control.canReach = false;
    // The manager is still connected from before, so this failure comes from the listing itself
    // and not from a missing connection.
    QVERIFY(!manager.GetSvcList());
    QCOMPARE(manager.svrlist().size(), 3);
}

void ServiceManagerTest::stateTexts_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1 << "stopped";
    QTest::newRow("2") << 2 << "start pending";
    QTest::newRow("3") << 3 << "stop pending";
    QTest::newRow("4") << 4 << "running";
    QTest::newRow("5") << 5 << "continue pending";
    QTest::newRow("6") << 6 << "pause pending";
    QTest::newRow("7") << 7 << "paused";
    // 0 and 8 lie just outside the known states 1 to 7 and give an empty text.
    QTest::newRow("0") << 0 << "";
    QTest::newRow("8") << 8 << "";
}

void ServiceManagerTest::stateTexts() {
    QFETCH(int, state);
    QFETCH(QString, text);
    QCOMPARE(TServiceManager::stateText(state), text);
}

// A bare name gets ".service" added, and a name that already ends in it is kept. An empty unit
// means that the name is refused.
void ServiceManagerTest::unitNames_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("unit");
    QTest::newRow("service name") << "RasMan"
                                  << "RasMan.service";
    QTest::newRow("unit name kept") << "dbus.service"
                                    << "dbus.service";
    // The "@" of a template instance has to pass, though other special characters do not.
    QTest::newRow("instance") << "getty@tty1.service"
                              << "getty@tty1.service";
    // A unit name is one name and not a path, so a slash makes it invalid.
    QTest::newRow("path separator") << "../x"
                                    << "";
    QTest::newRow("white space") << "Ras Man"
                                 << "";
    QTest::newRow("shell characters") << "a;reboot"
                                      << "";
    QTest::newRow("empty") << ""
                           << "";
}

void ServiceManagerTest::unitNames() {
    QFETCH(QString, service);
    QFETCH(QString, unit);
    QCOMPARE(SystemdServiceControl::unitName(service), unit);
}

void ServiceManagerTest::systemdOnTheSystemBus() {
    if (!QDBusConnection::systemBus().isConnected())
        QSKIP("no system bus on this machine: the systemd layer cannot be reached");
    SystemdServiceControl systemd;
    // A system bus can run without systemd, for example in a container, so a connected bus alone
    // is not enough.
    if (!systemd.reachable())
        QSKIP("the system bus has no systemd (org.freedesktop.systemd1) on it");
    TServiceManager manager(systemd);
    QVERIFY(manager.Connect());
    // The bus itself runs as a service: starting it again is refused and changes nothing.
    QVERIFY(manager.OpenServiceConnection("dbus"));
    // "dbus" was opened without its suffix, so this also relies on the name being completed to
    // dbus.service.
    QVERIFY(manager.ServiceRunning());
    // Refused by the same rule as the running row in startRules(), so this test starts nothing on
    // the machine it runs on.
    QVERIFY(!manager.StartService());
    // The services of the L2TP preparation do not exist here: they fail quietly.
    QVERIFY(!manager.OpenServiceConnection("RasMan"));
    QVERIFY(!manager.StartService());
    QVERIFY(manager.GetSvcList());
    // Only this one unit is looked for, as the rest of the list differs from machine to machine.
    QVERIFY(std::any_of(manager.svrlist().begin(), manager.svrlist().end(),
                        [](const tSvrlist& s) { return s.svrname == "dbus.service"; }));
}

// Creates a QCoreApplication without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(ServiceManagerTest)
#include "tst_service_manager.moc"
