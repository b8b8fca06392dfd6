// The connection's handlers on a scripted dial-up port, for the outcomes no real peer produces:
// the connect sequence's credential paths and entry, the monitor's reactions to each state and
// error code, the statistics line, the disconnect, drop and redial, and the rotations. (The real
// dial through the line gateway is tested in the integration tests.)

#include "platform/linux/text/opencc_traditional.h"
#include "service/line_encoding.h"
#include "support/connection_fixture.h"
#include "support/language.h"
#include "support/scripted_dialup.h"
#include "support/settings.h"
#include "vpn/connection_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <thread>

using namespace vantor;
using vantor::test::ScriptedDialup;

namespace {

// The fixture on a scripted port: the test reports the dial's states and errors itself.
struct ScriptedPort {
    ScriptedDialup dialup;
};
// The order of the bases matters. ScriptedPort is built first and destroyed last, so the port
// exists when ConnectionFixture receives it and outlives everything that uses it.
struct Fixture : ScriptedPort, vantor::test::ConnectionFixture {
    Fixture(const ProtocolSettings& settings, const TraditionalConverter& converter)
        : ConnectionFixture(settings, converter, ScriptedPort::dialup) {}
    // Declared in the most derived type, this name hides any dialup in the bases, so f.dialup is
    // the scripted port with its recorded calls.
    ScriptedDialup& dialup = ScriptedPort::dialup;
};

} // namespace

Q_DECLARE_METATYPE(vantor::CredentialSource)

class TestConnectionController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void timersOfTheConnection_data();
    void timersOfTheConnection();
    void blankLineChangesNothing();
    void credentialsByMarkAndAnswer_data();
    void credentialsByMarkAndAnswer();
    void lineDetailsFailuresEndTheConnect_data();
    void lineDetailsFailuresEndTheConnect();
    void connectedActions_data();
    void connectedActions();
    void dialFailuresShowTheirReason_data();
    void dialFailuresShowTheirReason();
    void statesThatAreNoOutcome_data();
    void statesThatAreNoOutcome();
    void dialStartErrorAndTimeOut();
    void statisticsAndNotice();
    void disconnectDuringTheDial();
    void dropIsRedialed_data();
    void dropIsRedialed();
    void redialLimitStopsDropDetection();
    void linkNoticeActsBeforeTheTick_data();
    void linkNoticeActsBeforeTheTick();
    void automaticChangeArmingAndWrap_data();
    void automaticChangeArmingAndWrap();
    void oneKeyChangeCooldown();
    void modeTwoPreparation_data();
    void modeTwoPreparation();
    void guardClosesAtTheConnect();
    void guardHeldUntilIdle_data();
    void guardHeldUntilIdle();

private:
    // Mark "1" logs in with the account itself, so by default the service is not asked for line
    // details.
    std::unique_ptr<Fixture> connectedFixture(const QString& mark = QStringLiteral("1"));
    // Loaded by initTestCase before the first test. Some data functions build their answers from
    // it, so it cannot be left to the tests themselves.
    ProtocolSettings protocol_;
    OpenccTraditional converter_;
};

// A failure here keeps the tests from running, and the check leaves before the settings are
// dereferenced.
void TestConnectionController::initTestCase() {
    const SettingsResult loaded = loadSettingsFile(qEnvironmentVariable("VANTOR_CONFIG"));
    QVERIFY2(loaded.settings, qPrintable(loaded.error));
    protocol_ = loaded.settings->protocol;
}

// Builds a connection that is already up on the first of two lines. Callers therefore start with
// one recorded dial, one added route set and a second line to change to. It contains no QVERIFY,
// because that macro returns without a value and cannot be used in a function that returns one.
std::unique_ptr<Fixture> TestConnectionController::connectedFixture(const QString& mark) {
    // Held by pointer because Fixture has a reference to its own port; a moved object would still
    // refer to the old one.
    auto f = std::make_unique<Fixture>(protocol_, converter_);
    f->addLine(QStringLiteral("Tokyo 1"), QStringLiteral("10.9.0.1"), mark);
    f->addLine(QStringLiteral("Tokyo 2"), QStringLiteral("10.9.0.2"), mark);
    f->selectLine(0);
    f->controller->btn_connClick();
    f->dialup.notify(ras::RASCS_Connected);
    // Runs the monitor's tick by hand, so the test need not wait for the 1000 ms timer.
    f->controller->dialupstatusTimer();
    return f;
}

// The row names are the object names of the timers, which the test uses for its lookup, so they
// must match exactly.
void TestConnectionController::timersOfTheConnection_data() {
    QTest::addColumn<int>("interval");
    QTest::newRow("Timer2") << 1000;
    QTest::newRow("dialupstatus") << 1000;
    QTest::newRow("dialupcheck") << 14000;
    QTest::newRow("rast12") << 4000;
    QTest::newRow("statuscheck") << 218000;
    QTest::newRow("datecheck") << 900000;
    QTest::newRow("autodialstatus") << 20000;
    QTest::newRow("autochangeline") << 30000;
    QTest::newRow("onechangetime") << 15000;
}

// The connection owns its timers, named as their handlers say, stopped, with the design
// intervals; no other timer is its own.
void TestConnectionController::timersOfTheConnection() {
    QFETCH(int, interval);
    Fixture f(protocol_, converter_);
    // Looks among direct children only, so a timer belonging to some nested object cannot stand in
    // for one of the controller's own.
    auto* timer = f.controller->findChild<QTimer*>(QString::fromLatin1(QTest::currentDataTag()),
                                                   Qt::FindDirectChildrenOnly);
    QVERIFY(timer);
    QCOMPARE(timer->interval(), interval);
    QVERIFY(!timer->isActive());
    // Nine matches the number of rows above. Adding a timer to the controller means adding a row
    // and raising this count.
    QCOMPARE(f.controller->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).size(), 9);
}

void TestConnectionController::blankLineChangesNothing() {
    Fixture f(protocol_, converter_);
    f.views.IPAddrTxt->setEditable(true);
    // Three blanks instead of an empty text: the line name counts as blank when only spaces are
    // left in it.
    f.views.IPAddrTxt->setEditText(QStringLiteral("   "));
    f.window.activateWindow();
    // A widget reports focus only while its window is active, so the check below would fail
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    // Puts the focus somewhere else first, so that finding it in the line box afterwards proves
    // the click moved it.
    f.views.btn_conn->setFocus();
    f.controller->btn_connClick();
    QVERIFY(f.views.IPAddrTxt->hasFocus());
    QVERIFY(f.idleLayout());
    QVERIFY(f.dialup.dials.isEmpty());
    QVERIFY(f.dialup.entries.isEmpty());
    QCOMPARE(f.views.statuslabel->text(), QString());
}

void TestConnectionController::credentialsByMarkAndAnswer_data() {
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<CredentialSource>("source");
    // Whether the service is queried at all. Marks 1 and 5 settle the login themselves, so their
    // empty answer is not used.
    QTest::addColumn<bool>("asked");
    const auto own = CredentialSource::OwnAccount;
    QTest::newRow("mark 1") << "1"
                            << ""
                            << "alice"
                            << "pw 1" << own << false;
    QTest::newRow("mark 5") << "5"
                            << ""
                            << "ravelmesh05\\alice"
                            << "pw 1" << own << false;
    QTest::newRow("mark 2, marker") << "2" << protocol_.ownAccountMarker << "alice"
                                    << "pw 1" << own << true;
    // The one row in which both name and password come from the service, and hence the one with a
    // different source.
    QTest::newRow("mark 8, issued") << "8"
                                    << encodeDialUser("issued-9") + protocol_.credentialSeparator +
                                           encodeCredential("Zx9!", protocol_)
                                    << "issued-9"
                                    << "Zx9!" << CredentialSource::ServiceIssued << true;
    // What stands before the user separator is dropped. The name comes from the answer, while the
    // password remains the account's.
    QTest::newRow("mark 0, dial user")
        << "0"
        << "a" + protocol_.userSeparator + encodeDialUser("line-7") << "line-7"
        << "pw 1" << own << true;
}

void TestConnectionController::credentialsByMarkAndAnswer() {
    QFETCH(QString, mark);
    QFETCH(QString, answer);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(CredentialSource, source);
    QFETCH(bool, asked);
    Fixture f(protocol_, converter_);
    f.addLine(QStringLiteral("Tokyo 1"), QStringLiteral("10.9.0.1"), mark);
    f.selectLine(0);
    // Must be set before the click: the query and the dial have both happened by the time the
    // click handler returns.
    f.lineDetailsAnswer = answer;
    f.controller->btn_connClick();

    QCOMPARE(f.lineDetailsAsked.isEmpty(), !asked);
    // The recorded query joins the address, the user and the check code with bars.
    if (asked)
        QCOMPARE(f.lineDetailsAsked.first(), QStringLiteral("10.9.0.1|alice|check-code"));
    QCOMPARE(f.dialup.dials.size(), 1);
    const DialParams& params = f.dialup.dials.first();
    QCOMPARE(params.userName, user);
    QCOMPARE(params.password, password);
    // The dial itself names no number. The address is in the phonebook entry, which the dial finds
    // through the entry name.
    QCOMPARE(params.phoneNumber, QString());
    QCOMPARE(f.controller->record().credentialSource, source);
    // The entry of this connect, named after the time, dialing the decoded address.
    const QString name = f.controller->record().entryName;
    QCOMPARE(params.entryName, name);
    QVERIFY(f.dialup.entries.contains(name));
    QCOMPARE(f.dialup.entries[name].localPhoneNumber, QStringLiteral("10.9.0.1"));
    QCOMPARE(f.dialup.entries[name].options, 0x21301618u); // mode one, box ticked
    QCOMPARE(f.dialup.entries[name].countryCode, 81u);
    QCOMPARE(f.controller->record().serverAddress, QStringLiteral("10.9.0.1"));
    // Eight characters of date, the entry name without its four for month and day, and eight
    // random digits. A name such as 03045678 gives 8 + 4 + 8 = 20. The sum is needed because the
    // time part is not padded and its length varies.
    QCOMPARE(f.controller->record().connectionId.size(), 8 + name.size() - 4 + 8);
    // Dialing: the monitor's timers run, the controls are locked, routes added once.
    for (QTimer* t : {f.views.dialupstatus, f.views.Timer2, f.views.rast12, f.views.dialupcheck})
        QVERIFY2(t->isActive(), qPrintable(t->objectName()));
    QVERIFY(!f.views.btn_conn->isEnabled());
    QVERIFY(!f.views.vt1->isEnabled());
    QVERIFY(f.views.btn_disconn->isEnabled());
    QCOMPARE(f.routesAdded, 1);
    QVERIFY(f.controller->record().routesApplied);
    QCOMPARE(f.views.linelabel->text(), QStringLiteral("Line:Tokyo 1"));
    QCOMPARE(f.views.statuslabel->text(), QStringLiteral("Connecting..."));
}

// Two ways for the query to fail. An empty answer shows only in the status label, while an answer
// that names nobody also brings up a message.
void TestConnectionController::lineDetailsFailuresEndTheConnect_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty")
        << ""
        << "network quality is poor, please try connecting again or try again later"
        << "";
    QTest::newRow("marker and LF")
        << protocol_.ownAccountMarker + "\n"
        << "Disconected"
        << "Unable to query the server line information, please try connecting again or try "
           "again later.";
}

void TestConnectionController::lineDetailsFailuresEndTheConnect() {
    QFETCH(QString, answer);
    QFETCH(QString, status);
    QFETCH(QString, message);
    Fixture f(protocol_, converter_);
    // Mark 2 makes the connect ask the service, which is the path these answers need.
    f.addLine(QStringLiteral("Seoul"), QStringLiteral("10.9.0.3"), QStringLiteral("2"));
    f.selectLine(0);
    f.lineDetailsAnswer = answer;
    f.controller->btn_connClick();
    QVERIFY(f.dialup.dials.isEmpty());
    QCOMPARE(f.views.statuslabel->text(), status);
    // Comparing the whole list also proves that the empty answer shows no message and the other
    // one shows exactly one.
    QCOMPARE(f.messages, message.isEmpty() ? QStringList() : QStringList{message});
    QVERIFY(f.idleLayout());
}

void TestConnectionController::connectedActions_data() {
    QTest::addColumn<QString>("mark");
    // Whether the statuscheck and datecheck timers start. They stay idle for both rows, as each
    // logs in with the user's own account.
    QTest::addColumn<bool>("reports");
    QTest::newRow("own account") << "1" << false;
    QTest::newRow("realm prefix") << "4" << false;
}

void TestConnectionController::connectedActions() {
    QFETCH(QString, mark);
    QFETCH(bool, reports);
    // The log tells the status label's changes (what scripts/demo waits for).
    QTest::ignoreMessage(QtInfoMsg, "status: Connecting...");
    // QtTest fails the test when an announced message does not arrive, so these lines check the
    // log as well as keeping it quiet. They must come before the connect that writes the messages.
    QTest::ignoreMessage(QtInfoMsg, "status: Connected");
    auto f = connectedFixture(mark);
    // The record keeps the entry's name after the connect, which makes it possible to look for the
    // deleted entry below.
    const QString entry = f->controller->record().entryName;
    QVERIFY(f->controller->record().connected);
    QCOMPARE(f->views.statuslabel->text(), QStringLiteral("Connected"));
    QCOMPARE(f->views.statePanel->text(), QStringLiteral("Connected"));
    // The timers change over here: drop detection starts, while the two that watched the dial
    // stop.
    QVERIFY(f->views.autodialstatus->isActive());
    QVERIFY(!f->views.dialupstatus->isActive());
    QVERIFY(!f->views.dialupcheck->isActive());
    // Keeps running while connected, because its tick refreshes the statistics line.
    QVERIFY(f->views.rast12->isActive());
    QCOMPARE(f->views.statuscheck->isActive(), reports);
    QCOMPARE(f->views.datecheck->isActive(), reports);
    // The controls stay locked after the dial as well, since changing them would not match the
    // running link.
    QVERIFY(!f->views.vt1->isEnabled());
    QVERIFY(!f->views.btn_speed->isEnabled());
    // The link stays; the temporary entry is gone from the phonebook.
    QVERIFY(!f->dialup.entries.contains(entry));
    // Deleting the temporary entry must not end the link that was dialed from it.
    QVERIFY(f->dialup.hangUps.isEmpty());
}

void TestConnectionController::dialFailuresShowTheirReason_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("status");
    QTest::newRow("691") << 2 << 691 << "Error:691 Username or password cannot be verified";
    QTest::newRow("691 zh") << 1 << 691 << "错误：691 用户名和密码无法验证";
    QTest::newRow("930") << 2 << 930 << "Error:930 cannot be authenticated";
    QTest::newRow("633")
        << 2 << 633 << "Error:633 System fault, please open the client or restart the computer";
    QTest::newRow("756")
        << 2 << 756 << "Error:756 System fault, please open the client or restart the computer";
    QTest::newRow("720") << 2 << 720 << "Error:720 Unable to connect, please replace the line";
    // 602 and 1000 are checked because their neighbours 601 and 1001, in statesThatAreNoOutcome,
    // must not end the dial.
    QTest::newRow("602") << 2 << 602 << "Error:602 Unable to connect, please replace the line";
    QTest::newRow("1000") << 2 << 1000 << "Error:1000 Unable to connect, please replace the line";
}

void TestConnectionController::dialFailuresShowTheirReason() {
    QFETCH(int, language);
    QFETCH(int, code);
    QFETCH(QString, status);
    Fixture f(protocol_, converter_);
    // Set before the connect, so the texts it produces are already in the row's language.
    f.language.setIndex(language);
    f.addLine(QStringLiteral("Tokyo 1"), QStringLiteral("10.9.0.1"), QStringLiteral("1"));
    f.selectLine(0);
    f.controller->btn_connClick();
    // Read now because the clean-up sets the handle in the record back to 0, as the last check
    // shows.
    const DialHandle handle = f.controller->record().handle;
    // The state alone would mean that the dial is still under way; it is the error code beside it
    // that makes it a failure.
    f.dialup.notify(ras::RASCS_Authenticate, code);
    f.controller->dialupstatusTimer();
    QCOMPARE(f.views.statuslabel->text(), status);
    QVERIFY(f.idleLayout());
    QVERIFY(!f.views.dialupstatus->isActive());
    QVERIFY(!f.views.dialupcheck->isActive());
    // Routes removed, the dial hung up, the entry deleted.
    QCOMPARE(f.routesRemoved, 1);
    QVERIFY(!f.controller->record().routesApplied);
    // Comparing the whole list shows that the handle was hung up exactly once and no other was.
    QCOMPARE(f.dialup.hangUps, QList<DialHandle>{handle});
    QVERIFY(f.dialup.entries.isEmpty());
    QCOMPARE(f.controller->record().handle, DialHandle(0));
}

// Values that arrive as a state and mean neither connected nor failed. Even the disconnected state
// leaves the dial running when no error comes with it.
void TestConnectionController::statesThatAreNoOutcome_data() {
    QTest::addColumn<int>("state");
    QTest::newRow("601") << 601;
    QTest::newRow("8193 disconnected") << ras::RASCS_Disconnected;
    QTest::newRow("1001") << 1001;
    QTest::newRow("authenticate") << ras::RASCS_Authenticate;
}

void TestConnectionController::statesThatAreNoOutcome() {
    QFETCH(int, state);
    Fixture f(protocol_, converter_);
    f.addLine(QStringLiteral("Tokyo 1"), QStringLiteral("10.9.0.1"), QStringLiteral("1"));
    f.selectLine(0);
    f.controller->btn_connClick();
    f.dialup.notify(state);
    f.controller->dialupstatusTimer();
    // The monitor keeps ticking, so a later report can still decide the dial.
    QVERIFY(f.views.dialupstatus->isActive());
    QCOMPARE(f.views.statuslabel->text(), QStringLiteral("Connecting..."));
    QVERIFY(!f.controller->record().connected);
}

void TestConnectionController::dialStartErrorAndTimeOut() {
    Fixture f(protocol_, converter_);
    f.addLine(QStringLiteral("Tokyo 1"), QStringLiteral("10.9.0.1"), QStringLiteral("1"));
    f.selectLine(0);
    // The dial call itself is refused here, unlike in the failure test, where the error arrives
    // after a dial that started.
    f.dialup.dialResult = 633;
    f.controller->btn_connClick();
    // A refused start has its own wording, built from the code and the port's error text, and does
    // not use the texts for failed dials.
    QCOMPARE(f.views.statuslabel->text(),
             QStringLiteral("Error cole:633-") + f.dialup.errorString(633));
    QVERIFY(f.idleLayout());
    QVERIFY(!f.views.dialupstatus->isActive());

    // A dial that never connects: the 14-second tick ends it.
    f.dialup.dialResult = 0;
    // The state the port gives when asked: still authenticating, so the tick finds neither a link
    // nor an error.
    f.dialup.connectState = ras::RASCS_Authenticate;
    f.controller->btn_connClick();
    // Each connect creates a new entry, so the name has to be read after the second click.
    const QString entry = f.controller->record().entryName;
    // Called directly instead of waiting 14 seconds.
    f.controller->dialupcheckTimer();
    QCOMPARE(f.views.statuslabel->text(),
             QStringLiteral("Unable to connect, please replace the other line retry"));
    QVERIFY(f.idleLayout());
    QVERIFY(!f.views.dialupcheck->isActive());
    QVERIFY(!f.dialup.entries.contains(entry));
    // Counted over both connects in this test: the refused start and the timed-out dial remove
    // routes once between them.
    QCOMPARE(f.routesRemoved, 1);
}

void TestConnectionController::statisticsAndNotice() {
    auto f = connectedFixture();
    // 1.5 and 2.5 KB both show as 2, because halves are rounded to the even number.
    f->dialup.statistics.bytesSent = 1500;
    f->dialup.statistics.bytesReceived = 2500;
    f->controller->rast12Timer();
    // The last digit of the seconds is left out of the comparison, since real time passes between
    // the connect and the tick. Anything under ten seconds matches.
    QVERIFY(f->views.datalabel->text().startsWith(QStringLiteral("Data:2KB/2KB  Time:00:00:0")));
    QCOMPARE(f->views.statisticsPanel->text(), f->views.datalabel->text());

    // The connected notice, once; minimised to the tray only with the preference on.
    f->runtime.taskmincheck = QStringLiteral("2");
    // This tick shows the notice, minimises the window and stops the batch, and then ends its own
    // timer. That stop is what keeps the notice from appearing a second time.
    f->controller->Timer2Timer();
    QCOMPARE(f->balloons, QStringList{QStringLiteral("Vantor v6.0|UserName:alice\n30 days left")});
    QCOMPARE(f->minimized, 1);
    QCOMPARE(f->batchStops, 1);
    QVERIFY(!f->views.Timer2->isActive());
}

void TestConnectionController::disconnectDuringTheDial() {
    Fixture f(protocol_, converter_);
    f.addLine(QStringLiteral("Tokyo 1"), QStringLiteral("10.9.0.1"), QStringLiteral("1"));
    f.selectLine(0);
    f.controller->btn_connClick();
    // Taken before the disconnect, to prove that it is this dial which gets hung up.
    const DialHandle handle = f.controller->record().handle;
    f.controller->btn_disconnClick();
    // The label and the panel have separate texts for the same event, so each is compared with its
    // own.
    QCOMPARE(f.views.statuslabel->text(), QStringLiteral("Disconected"));
    QCOMPARE(f.views.statePanel->text(), QStringLiteral("Disconnected"));
    QCOMPARE(f.dialup.hangUps, QList<DialHandle>{handle});
    QVERIFY(f.dialup.entries.isEmpty());
    QVERIFY(f.idleLayout());
    QCOMPARE(f.routesRemoved, 1);
    QVERIFY(!f.views.dialupcheck->isActive());
    // An automatic line change left running would dial again after the user had asked to
    // disconnect.
    QVERIFY(!f.views.autochangeline->isActive());
}

// A drop is handled alike with and without an error code, so both rows go through the same checks.
void TestConnectionController::dropIsRedialed_data() {
    QTest::addColumn<int>("reason");
    QTest::newRow("dropped") << 0;
    // The network service went away and took the link with it.
    QTest::newRow("dropped with a reason") << dialup_error::NetworkServiceNotRunning;
}

void TestConnectionController::dropIsRedialed() {
    QFETCH(int, reason);
    auto f = connectedFixture();
    // The value "2" switches redialing on; guardHeldUntilIdle uses "1" for off.
    f->runtime.redialcheck = QStringLiteral("2");
    f->runtime.redialtime = QStringLiteral("40");
    // Still up: nothing happens.
    f->controller->autodialstatusTimer();
    // The fixture's own dial is the one counted here, so a tick on a healthy link has added none.
    QCOMPARE(f->dialup.dials.size(), 1);
    // The link drops.
    f->dialup.connectState = ras::RASCS_Disconnected;
    // Set together with the state before the tick, because the tick asks the port for both.
    f->dialup.connectError = reason;
    f->controller->autodialstatusTimer();
    QCOMPARE(f->balloons.first(), QStringLiteral("Status Info|vpn is disconnected"));
    // The redial happens within the same tick that notices the drop, not one interval later.
    QCOMPARE(f->dialup.dials.size(), 2);
    QCOMPARE(f->controller->redialCount(), 1);
    // The 40 in the preference is in seconds and the timer counts milliseconds, so it becomes
    // 40,000.
    QCOMPARE(f->views.autodialstatus->interval(), 40000);
    QVERIFY(f->views.autodialstatus->isActive());
    // One removal for the drop and two additions, for the first connect and the redial. The routes
    // are thus taken down before they are set up again.
    QCOMPARE(f->routesRemoved, 1);
    QCOMPARE(f->routesAdded, 2);
}

// Drives the counter to its limit through the real cycle of drop, redial and connect, instead of
// setting it directly.
void TestConnectionController::redialLimitStopsDropDetection() {
    auto f = connectedFixture();
    f->runtime.redialcheck = QStringLiteral("2");
    f->dialup.connectState = ras::RASCS_Disconnected;
    for (int i = 0; i < 199; ++i) {
        // Notices the drop and redials, so the count reaches 199 when the loop ends.
        f->controller->autodialstatusTimer();
        // Set again in each round so that the next tick finds the link down, whatever the dial did
        // to the scripted state.
        f->dialup.connectState = ras::RASCS_Disconnected;
        f->dialup.notify(ras::RASCS_Connected);
        f->controller->dialupstatusTimer(); // connected again: drop detection runs
    }
    QVERIFY(f->views.autodialstatus->isActive());
    f->controller->autodialstatusTimer(); // the 200th redial
    QCOMPARE(f->controller->redialCount(), 200);
    // With the count at 200, the timer is not started again while the redial is still under way.
    QVERIFY(!f->views.autodialstatus->isActive());
    // When that redial connects, drop detection comes back.
    f->dialup.notify(ras::RASCS_Connected);
    // The handler for a successful connect starts drop detection again, even with the limit
    // reached.
    f->controller->dialupstatusTimer();
    QVERIFY(f->views.autodialstatus->isActive());
}

void TestConnectionController::linkNoticeActsBeforeTheTick_data() {
    QTest::addColumn<bool>("upFirst"); // the link connects first, then the notice comes
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("balloons");
    const QString notice = QStringLiteral("Vantor v6.0|UserName:alice\n30 days left");
    const QString drop = QStringLiteral("Status Info|vpn is disconnected");
    // The notice alone must also bring up the balloon that Timer2 would otherwise show.
    QTest::newRow("connected") << false << int(ras::RASCS_Connected) << 0 << "Connected"
                               << QStringList{notice};
    QTest::newRow("refused") << false << int(ras::RASCS_Authenticate) << 691
                             << "Error:691 Username or password cannot be verified"
                             << QStringList{};
    // The final status is "Connecting..." and not a disconnected text, because the drop starts a
    // redial at once.
    QTest::newRow("dropped") << true << int(ras::RASCS_Disconnected) << 0 << "Connecting..."
                             << QStringList{notice, drop};
}

// The dial-up layer's notices come from its own thread; every monitor timer is an hour away, so
// only the notice itself can bring the layout, the reason or the redial.
void TestConnectionController::linkNoticeActsBeforeTheTick() {
    QFETCH(bool, upFirst);
    QFETCH(int, state);
    QFETCH(int, error);
    QFETCH(QString, status);
    QFETCH(QStringList, balloons);
    Fixture f(protocol_, converter_);
    for (QTimer* t : {f.views.dialupstatus, f.views.Timer2, f.views.dialupcheck,
                      f.views.autodialstatus, f.views.rast12})
        t->setInterval(3600 * 1000);
    // Needed for the dropped row, where the notice has to lead to a second dial.
    f.runtime.redialcheck = QStringLiteral("2");
    f.addLine(QStringLiteral("Tokyo 1"), QStringLiteral("10.9.0.1"), QStringLiteral("1"));
    f.selectLine(0);
    f.controller->btn_connClick();
    // The thread is joined at once, so the report has been made when this returns. Its effects
    // reach the controller through the test thread's event loop, which is why the checks after it
    // wait with the QTRY macros.
    const auto notifyFromAnotherThread = [&f](int s, int e) {
        std::thread engine([&f, s, e] { f.dialup.notify(s, e); });
        engine.join();
    };
    if (upFirst) {
        notifyFromAnotherThread(ras::RASCS_Connected, 0);
        // Keeps events running until the first notice has been handled. Without it, the drop could
        // be reported before the connection counts as up.
        QTRY_VERIFY(f.controller->record().connected);
        QVERIFY(f.views.autodialstatus->isActive());
        // Changed before the notice is sent, since handling a drop relies on the state the port
        // reports and not just on the notice.
        f.dialup.connectState = state;
    }
    notifyFromAnotherThread(state, error);
    QTRY_COMPARE(f.balloons, balloons);
    QTRY_COMPARE(f.views.statuslabel->text(), status);
    // The monitor timer must have stopped after a connect or a refusal. In the dropped row the
    // redial has started it again, so that row is let through.
    QVERIFY(!f.views.dialupstatus->isActive() || upFirst);
    QCOMPARE(f.controller->redialCount(), upFirst ? 1 : 0);
    // The first dial, and one more when the link was up and then dropped. A refused dial is not
    // repeated, although redialing is switched on.
    QCOMPARE(f.dialup.dials.size(), upFirst ? 2 : 1);
}

void TestConnectionController::automaticChangeArmingAndWrap_data() {
    QTest::addColumn<QString>("acltime");
    QTest::addColumn<int>("interval"); // 0: not armed
    // 30 is the lowest value shown to arm the timer; 29, one below, leaves it off.
    QTest::newRow("30") << "30" << 40000;
    QTest::newRow("29") << "29" << 0;
    QTest::newRow("empty") << "" << 0;
    // The second character is the letter O, not a zero, so the text does not convert to a number.
    QTest::newRow("not a number") << "3O" << 0;
}

void TestConnectionController::automaticChangeArmingAndWrap() {
    QFETCH(QString, acltime);
    QFETCH(int, interval);
    Fixture f(protocol_, converter_);
    // The automatic change is switched on for all rows, so the time alone decides whether the
    // timer is armed.
    f.runtime.aclcheck = QStringLiteral("2");
    f.runtime.acltime = acltime;
    f.addLine(QStringLiteral("Tokyo 1"), QStringLiteral("10.9.0.1"), QStringLiteral("1"));
    f.addLine(QStringLiteral("Tokyo 2"), QStringLiteral("10.9.0.2"), QStringLiteral("1"));
    f.selectLine(1); // the last line
    f.controller->btn_connClick();
    // An interval of 0 in the row means that the timer must not be running.
    QCOMPARE(f.views.autochangeline->isActive(), interval != 0);
    if (interval == 0)
        return;
    QCOMPARE(f.views.autochangeline->interval(), interval);
    // A change at the last line goes on with the first, dialed without re-arming.
    f.controller->autochangelineTimer();
    QCOMPARE(f.dialup.dials.size(), 2);
    QCOMPARE(f.views.IPAddrTxt->currentText(), QStringLiteral("Tokyo 1"));
    QCOMPARE(f.dialup.entries.last().localPhoneNumber, QStringLiteral("10.9.0.1"));
    // The timer still runs after the change, so further changes will follow.
    QVERIFY(f.views.autochangeline->isActive());
}

void TestConnectionController::oneKeyChangeCooldown() {
    auto f = connectedFixture();
    // The one-key change has to be switched on first; "2" is the value for on.
    f->runtime.shortcutkeycheck = QStringLiteral("2");
    f->controller->onechangelineClick();
    // One dial from the fixture and one for the change, which moves from the first line to the
    // second.
    QCOMPARE(f->dialup.dials.size(), 2);
    QCOMPARE(f->views.IPAddrTxt->currentText(), QStringLiteral("Tokyo 2"));
    QVERIFY(f->views.onechangetime->isActive());
    // Within the cooldown: a warning, and nothing changes.
    f->controller->onechangelineClick();
    // The list holds exactly one warning, so the first change, made before the cooldown, gave
    // none.
    QCOMPARE(f->warnings,
             QStringList{"You replace the IP too much, do not tired, please wait a moment"});
    QCOMPARE(f->dialup.dials.size(), 2);
}

void TestConnectionController::guardClosesAtTheConnect() {
    Fixture f(protocol_, converter_);
    // An empty preference must count as on, so that a connect made before the preferences arrive
    // is still guarded. The killSwitch check in the loop below proves it.
    f.runtime.killswitchcheck.clear(); // not loaded yet: on
    f.addLine(QStringLiteral("Tokyo 1"), QStringLiteral("10.9.0.1"), QStringLiteral("1"));
    f.selectLine(0);
    f.controller->btn_connClick();
    // Closed before the service is asked, then with the line's carrier let through.
    QCOMPARE(f.dialup.guards.size(), 2);
    // The first guard has no server, because the line's address is let through only in the second
    // step.
    QCOMPARE(f.dialup.guards.at(0).server, QString());
    QCOMPARE(f.dialup.guards.at(1).server, QStringLiteral("10.9.0.1"));
    // as_const keeps the range loop from detaching the shared list just to read it.
    for (const DialGuard& guard : std::as_const(f.dialup.guards)) {
        QVERIFY(guard.killSwitch);
        // The guard follows the chosen mode: pptp is set when the rb_lp2p button is not.
        QCOMPARE(guard.pptp, !f.views.rb_lp2p->isChecked());
        // Both steps let the same two hosts through, so adding the line's server does not replace
        // them.
        QCOMPARE(guard.allowedHosts, (QStringList{"192.0.2.80", "192.0.2.81"}));
    }
    QVERIFY(f.dialup.guardHeld);
    // The preference off: the guard still holds IPv6 back, but not IPv4.
    f.runtime.killswitchcheck = QStringLiteral("1");
    // Ends the first connection, so that the next connect sets up its guard with the changed
    // preference.
    f.controller->btn_disconnClick();
    f.controller->btn_connClick();
    QVERIFY(!f.dialup.guards.last().killSwitch);
}

void TestConnectionController::guardHeldUntilIdle_data() {
    // The test picks its steps by comparing these texts exactly. Anything other than the first two
    // goes to the branch for drops.
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("held");
    QTest::newRow("the user's disconnect") << "disconnect" << false;
    // The guard stays closed while another dial is coming, and opens only when the connection goes
    // idle.
    QTest::newRow("a one-key change") << "one-key change" << true;
    QTest::newRow("a drop with its redial") << "drop, redial on" << true;
    QTest::newRow("a drop without redial") << "drop, redial off" << false;
    QTest::newRow("the redial failed, another to come") << "redial failed" << true;
}

void TestConnectionController::guardHeldUntilIdle() {
    QFETCH(QString, event);
    QFETCH(bool, held);
    auto f = connectedFixture();
    // The fixture must start with the guard held; otherwise the rows that expect it open would
    // prove nothing.
    QVERIFY(f->dialup.guardHeld);
    if (event == u"disconnect") {
        f->controller->btn_disconnClick();
    } else if (event == u"one-key change") {
        f->runtime.shortcutkeycheck = QStringLiteral("2");
        f->controller->onechangelineClick();
        // The guard is set again for the new line, so that its server is let through instead of
        // the old one.
        QCOMPARE(f->dialup.guards.last().server, QStringLiteral("10.9.0.2"));
    } else {
        // Redialing is off for one row only; the failed redial also needs it on, to have another
        // attempt ahead of it.
        f->runtime.redialcheck =
            event == u"drop, redial off" ? QStringLiteral("1") : QStringLiteral("2");
        f->dialup.connectState = ras::RASCS_Disconnected;
        f->controller->autodialstatusTimer();
        if (event == u"redial failed") {
            // The drop has already started a redial, and this error belongs to that second dial.
            // The guard must outlast it because a further attempt follows.
            f->dialup.notify(ras::RASCS_Disconnected, 800);
            f->controller->dialupstatusTimer();
        }
    }
    QCOMPARE(f->dialup.guardHeld, held);
    // Never opened on the way: cleared only at the end.
    QCOMPARE(f->dialup.guardClears, held ? 0 : 1);
}

void TestConnectionController::modeTwoPreparation_data() {
    QTest::addColumn<int>("readiness");
    QTest::addColumn<int>("strategy"); // 0: no dial
    QTest::newRow("ready") << int(L2tpReadiness::Ready) << int(ras::VS_L2tpOnly);
    // The L2TP button is chosen in both rows. When L2TP cannot be used, the connect still goes
    // ahead, with a PPTP entry in its place.
    QTest::newRow("mode one instead") << int(L2tpReadiness::UsePptp) << int(ras::VS_PptpOnly);
}

void TestConnectionController::modeTwoPreparation() {
    QFETCH(int, readiness);
    QFETCH(int, strategy);
    Fixture f(protocol_, converter_);
    // Has to be in place before the click, because the preparation runs as part of the connect.
    f.readiness = L2tpReadiness(readiness);
    f.addLine(QStringLiteral("Tokyo 1"), QStringLiteral("10.9.0.1"), QStringLiteral("1"));
    f.selectLine(0);
    f.views.rb_lp2p->setChecked(true);
    f.controller->btn_connClick();
    // A strategy of 0 would mean that no dial is expected, and then there is no entry to look at
    // either.
    QCOMPARE(f.dialup.dials.size(), strategy == 0 ? 0 : 1);
    if (strategy != 0)
        QCOMPARE(int(f.dialup.entries.first().vpnStrategy), strategy);
}

// The fixture works with real widgets, so this test needs a full GUI application, unlike the two
// table tests.
QTEST_MAIN(TestConnectionController)
#include "tst_connection_controller.moc"
