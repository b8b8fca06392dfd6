// Dialing the reference service's line gateways through the dial-up port, as the client does:
// the service runs as a child process in a network namespace of the test's own (root only), its
// lines on addresses of that namespace's loopback, and the port dials them for real through a
// TUN interface. Each failure the service can be told to show must reach the caller as its own
// error code.

#include "platform/linux/dialup/linux_dialup.h"
#include "support/dialup_errors.h"
#include "support/own_netns.h"
#include "support/refserver_process.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <list>
#include <mutex>
#include <unistd.h>

using namespace vantor;

namespace {

// Waits poll with this as their upper bound and return as soon as the condition holds, so a large
// value costs time only when something does not happen.
constexpr int Generous = 60000; // ms; a silent line takes the caller's whole retransmission time

// The lines of the test, on the namespace's loopback (127.0.1.x is the demo seed's).
const QString OwnLine = QStringLiteral("127.0.9.1");
const QString IssuedLine = QStringLiteral("127.0.9.2");
const QString PrefixLine = QStringLiteral("127.0.9.3");
const QString DialUserLine = QStringLiteral("127.0.9.4");
// setFaults always names this address, so a fault set for one test leaves the settings of the
// other lines alone.
const QString FaultLine = QStringLiteral("127.0.9.9");

const QString Account = QStringLiteral("dialer");
const QString AccountPassword = QStringLiteral("dial-pass-1");
// These belong to the line itself, not to an account: initTestCase passes them as the issued
// line's dial user and password.
const QString IssuedUser = QStringLiteral("vt-test");
const QString IssuedPassword = QStringLiteral("issued-pw-1");

// These are single option bits. A row may OR several together to let the dial agree on any of
// them, and startDial merges the result into the entry's options.
constexpr std::uint32_t Pap = ras::RASEO_RequirePAP;
constexpr std::uint32_t Chap = ras::RASEO_RequireCHAP;
constexpr std::uint32_t MsChap2 = ras::RASEO_RequireMsCHAP2;

// The order matters: tests compare the whole recorded list with these nine states, so a missing,
// repeated or swapped notification fails. hangUpDuringTheDial compares with a prefix of it.
const QList<int> StatesToConnected = {
    ras::RASCS_OpenPort,        ras::RASCS_PortOpened,          ras::RASCS_ConnectDevice,
    ras::RASCS_DeviceConnected, ras::RASCS_AllDevicesConnected, ras::RASCS_Authenticate,
    ras::RASCS_Authenticated,   ras::RASCS_Projected,           ras::RASCS_Connected};

// Builds one entry of the scenario's "lines" array. With the defaults the line gets the answer
// "own" and no dial user or password of its own.
QJsonObject line(const QString& address, const QString& name, const QString& mark,
                 const QString& answer = QStringLiteral("own"), const QString& dialUser = {},
                 const QString& dialPassword = {}) {
    QJsonObject object{{"area", "测试"},     {"areaEn", "Test"}, {"name", name},
                       {"address", address}, {"mark", mark},     {"answer", answer}};
    // An empty value leaves the key out altogether instead of sending an empty string.
    if (!dialUser.isEmpty())
        object.insert("dialUser", dialUser);
    if (!dialPassword.isEmpty())
        object.insert("dialPassword", dialPassword);
    return object;
}

// What the port told, stored as a dial notification must: quickly, under a lock.
class StateRecorder {
public:
    // The returned function holds a bare pointer to this recorder, so the recorder must stay in
    // place and alive for as long as the dial-up layer may call it.
    DialNotifier notifier() {
        return [this](DialHandle, int state, int error) {
            // The notification may come from another thread than the one that polls, hence the
            // lock around both fields.
            std::lock_guard lock(m_mutex);
            m_states.append(state);
            // An error sticks: a later notification with error 0 does not clear it, though another
            // nonzero one replaces it.
            if (error != 0)
                m_error = error;
        };
    }
    // Returns a copy made under the lock, so the caller can search or compare it while further
    // states arrive.
    QList<int> states() const {
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    int error() const {
        std::lock_guard lock(m_mutex);
        return m_error;
    }
    // Takes the lock through states(). The mutex is not recursive, so this must not be called with
    // it held.
    bool saw(int state) const { return states().contains(state); }
    // An error ends the wait too, and also gives true, so that a failed dial does not use up the
    // whole minute. Callers must therefore check error() afterwards to know which of the two
    // happened.
    bool waitFor(int state) const {
        return QTest::qWaitFor([&] { return saw(state) || error() != 0; }, Generous);
    }
    // A dial can end in two ways: as a disconnection with error 0, or with an error, which need
    // not be accompanied by the Disconnected state.
    bool waitForEnd() const {
        return QTest::qWaitFor([&] { return saw(ras::RASCS_Disconnected) || error() != 0; },
                               Generous);
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    QList<int> m_states;
    int m_error = 0;
};

QStringList routes() {
    QStringList out;
    for (const QJsonValue& route : test::ipJson({"-4", "route", "show"}))
        out << route["dst"].toString() + " " + route["gateway"].toString() + " " +
                   route["dev"].toString();
    return out;
}

} // namespace

// The service and the phonebook directory live for the whole run, while the dial-up layer is made
// anew for each data row. A test starts a dial through startDial or connect, follows it through a
// StateRecorder that the layer notifies, and compares this with what the gateway itself reports
// over the control interface.
class TestGatewayDial : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test runs init and cleanup around each data row, not just around each test function.
    void init();
    void cleanup();
    void connectsPingsAndHangsUp_data();
    void connectsPingsAndHangsUp();
    void failedDialsEndWithTheirError_data();
    void failedDialsEndWithTheirError();
    void droppedLinkIsDisconnected();
    void hangUpDuringTheDial();
    void twoDialsOneAfterTheOther();
    void passwordChangeReachesTheGateway();

private:
    // Writes an entry for the line and its credentials, and starts the dial.
    void startDial(const QString& address, const QString& user, const QString& password,
                   std::uint32_t auth, StateRecorder& recorder, DialHandle& handle);
    // Dials and waits until the link is up. Inside this class the name hides QObject::connect,
    // which would have to be called with its class name.
    void connect(const QString& address, const QString& user, const QString& password,
                 std::uint32_t auth, StateRecorder& recorder, DialHandle& handle);
    // Takes the routes read before the dial, since they can no longer be told apart once the link
    // is up.
    void hangUpCleanly(DialHandle handle, StateRecorder& recorder, const QStringList& routesBefore);
    QJsonObject gatewayLine(const QString& address) const;
    void setFaults(const QJsonObject& faults);
    // A recorder that outlives the dial-up layer, which may still tell it of a hang-up.
    StateRecorder& newRecorder() { return m_recorders.emplace_back(); }

    // Stays null when initTestCase skips, which is why init and cleanup test it.
    std::unique_ptr<RefServerProcess> m_server;
    // Its phonebook and key files are shared by the successive dial-up layers, so entries of
    // earlier rows may still be there.
    QTemporaryDir m_dir;
    // A list, because its elements never move: the notifiers keep pointers to them, and a recorder
    // with its mutex could not be moved anyway.
    std::list<StateRecorder> m_recorders; // declared before the layer: destroyed after it
    std::unique_ptr<LinuxDialup> m_dialup;
    // Counts up over the whole run to give each dial an entry name of its own.
    int m_entries = 0;
};

// Enters the namespace before starting the service, so that the child process inherits it and both
// ends share the same loopback.
void TestGatewayDial::initTestCase() {
    QString skip = test::enterDialNamespace();
    if (skip.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("fping")).isEmpty())
        skip = QStringLiteral("fping is not installed");
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(m_dir.isValid());

    // The namespace is the test's own: the gateways take L2TP's port, where the port dials.
    m_server = std::make_unique<RefServerProcess>(QStringList{"--gateway-port", "1701"});
    QVERIFY2(m_server->start(), m_server->output().constData());
    int status = 0;
    // "dialer" has 30 days left and "lapsed" has -1, so the latter is refused even with its right
    // password. The five lines differ in the user name and password they accept, and each test
    // picks the line whose rule it needs.
    const QJsonObject scenario{
        {"accounts",
         QJsonArray{QJsonObject{{"user", Account}, {"password", AccountPassword}, {"days", 30}},
                    QJsonObject{{"user", "lapsed"}, {"password", "lapsed-pass"}, {"days", -1}}}},
        {"lines", QJsonArray{line(OwnLine, "own", "1"),
                             line(IssuedLine, "issued", "2", "issued", IssuedUser, IssuedPassword),
                             line(PrefixLine, "prefixed", "3"),
                             line(DialUserLine, "dial user", "8", "user", "{user}@t4"),
                             line(FaultLine, "faults", "1")}}};
    const QJsonObject reply =
        m_server->control("POST", QStringLiteral("/scenario"), scenario, &status);
    QVERIFY2(status == 200, qPrintable(reply.value("error").toString()));
    // A line left out by the service would otherwise show up later as a dial that times out, far
    // from its cause.
    for (const QString& address : {OwnLine, IssuedLine, PrefixLine, DialUserLine, FaultLine})
        QVERIFY2(!gatewayLine(address).isEmpty(), qPrintable("no gateway on " + address));
}

void TestGatewayDial::init() {
    if (!m_server)
        QSKIP("no service");
    // A new layer on the same files means no dial or handle of an earlier row carries over.
    m_dialup = makeTunnelLinuxDialup(m_dir.filePath(QStringLiteral("phonebook")),
                                     m_dir.filePath(QStringLiteral("keys")));
    QVERIFY(m_dialup);
}

// The order matters. The layer goes first because it may still notify recorders while hanging up;
// only then may they be destroyed. The faults are reset after that, so the next row starts with a
// plain fault line.
void TestGatewayDial::cleanup() {
    m_dialup.reset(); // hangs up whatever a failed test left
    m_recorders.clear();
    if (m_server)
        setFaults({});
    QVERIFY(QTest::qWaitFor([] { return test::dialInterfaces().isEmpty(); }, Generous));
}

// Asks the service anew on each call, so it can be polled. An unknown address gives an empty
// object whose counters read as 0, the same as an idle line; initTestCase has made sure that the
// lines used here exist.
QJsonObject TestGatewayDial::gatewayLine(const QString& address) const {
    const QJsonObject state = m_server->control("GET", QStringLiteral("/gateway"));
    for (const QJsonValue& line : state.value("lines").toArray()) {
        if (line["line"].toString() == address)
            return line.toObject();
    }
    return {};
}

// Posts the given faults for the fault line. An empty object sends just the line's address, which
// the tests use to go back to normal behaviour.
void TestGatewayDial::setFaults(const QJsonObject& faults) {
    QJsonObject request = faults;
    request.insert("line", FaultLine);
    int status = 0;
    const QJsonObject reply =
        m_server->control("POST", QStringLiteral("/gateway"), request, &status);
    QVERIFY2(status == 200, qPrintable(reply.value("error").toString()));
}

// Success here means only that the dial was accepted. Its outcome arrives later through the
// recorder, so even dials that are bound to fail must pass these checks.
void TestGatewayDial::startDial(const QString& address, const QString& user,
                                const QString& password, std::uint32_t auth,
                                StateRecorder& recorder, DialHandle& handle) {
    // The counter is raised first, so the names run gateway-1, gateway-2 and so on.
    const QString entryName = QStringLiteral("gateway-%1").arg(++m_entries);
    DialEntry entry;
    entry.localPhoneNumber = address;
    entry.deviceType = QStringLiteral("vpn");
    entry.deviceName = QStringLiteral("WAN Miniport (L2TP)");
    entry.vpnStrategy = ras::VS_L2tpOnly;
    entry.encryptionType = ras::ET_Optional;
    entry.options = ras::RASEO_RemoteDefaultGateway | ras::RASEO_IpHeaderCompression | auth;
    QCOMPARE(m_dialup->setEntryProperties(entryName, entry), 0);
    DialCredentials credentials;
    credentials.mask = ras::RASCM_UserName | ras::RASCM_Password;
    credentials.userName = user;
    credentials.password = password;
    QCOMPARE(m_dialup->setCredentials(entryName, credentials, false), 0);
    // The dial uses the credentials read back from the layer, not the arguments, so storing and
    // reloading them is exercised by each dial as well.
    DialCredentials stored;
    QCOMPARE(m_dialup->getCredentials(entryName, stored), 0);
    DialParams params;
    params.entryName = entryName;
    params.userName = stored.userName;
    params.password = stored.password;
    QCOMPARE(m_dialup->dial(params, recorder.notifier(), handle), 0);
    QVERIFY(handle != 0);
}

void TestGatewayDial::connect(const QString& address, const QString& user, const QString& password,
                              std::uint32_t auth, StateRecorder& recorder, DialHandle& handle) {
    startDial(address, user, password, auth, recorder, handle);
    // A failed check in a helper returns from that helper alone. Callers have to ask for the
    // failure themselves, or they would go on with a handle that may be 0.
    if (QTest::currentTestFailed())
        return;
    // This passes on an error as well; the next check tells a refused dial from a connected one
    // and shows its code.
    QVERIFY(recorder.waitFor(ras::RASCS_Connected));
    QCOMPARE(recorder.error(), 0);
    QCOMPARE(recorder.states(), StatesToConnected);
}

// Expects a link that is up and was ended by nobody else. Afterwards the recorder holds the
// Disconnected state, still with error 0.
void TestGatewayDial::hangUpCleanly(DialHandle handle, StateRecorder& recorder,
                                    const QStringList& routesBefore) {
    QCOMPARE(m_dialup->hangUp(handle), 0);
    QVERIFY(recorder.waitFor(ras::RASCS_Disconnected));
    QCOMPARE(recorder.error(), 0);
    // The TUN went with the link, and with it exactly the routes the dial added.
    QVERIFY(QTest::qWaitFor([] { return test::dialInterfaces().isEmpty(); }, Generous));
    // Compares content and order, so both a leftover route and a lost one fail.
    QCOMPARE(routes(), routesBefore);
}

void TestGatewayDial::connectsPingsAndHangsUp_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<std::uint32_t>("auth");
    QTest::newRow("mark 1, PAP") << OwnLine << Account << AccountPassword << Pap;
    QTest::newRow("mark 1, MS-CHAPv2") << OwnLine << Account << AccountPassword << MsChap2;
    // The C++ escape leaves a single backslash between the prefix and the account name. The bare
    // name on this line is refused, as a row of the failing dials shows.
    QTest::newRow("ravelmesh03 prefix, MS-CHAPv2")
        << PrefixLine << "ravelmesh03\\" + Account << AccountPassword << (Pap | Chap | MsChap2);
    // CHAP-MD5 works here, unlike on an account line, because the scenario gave the service this
    // line's password itself.
    QTest::newRow("issued credentials, CHAP-MD5")
        << IssuedLine << IssuedUser << IssuedPassword << Chap;
    QTest::newRow("issued credentials, any")
        << IssuedLine << IssuedUser << IssuedPassword << (Pap | Chap | MsChap2);
    // The line's pattern "{user}@t4" turns the account "dialer" into "dialer@t4", while the
    // password stays that of the account.
    QTest::newRow("dial user of the account, PAP")
        << DialUserLine << Account + "@t4" << AccountPassword << Pap;
}

void TestGatewayDial::connectsPingsAndHangsUp() {
    QFETCH(QString, address);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(std::uint32_t, auth);
    // Must be read before the dial, which adds routes of its own.
    const QStringList routesBefore = routes();
    StateRecorder& recorder = newRecorder();
    DialHandle handle = 0;
    connect(address, user, password, auth, recorder, handle);
    if (QTest::currentTestFailed())
        return;

    DialConnectStatus status;
    QCOMPARE(m_dialup->getConnectStatus(handle, status), 0);
    QCOMPARE(status.state, ras::RASCS_Connected);
    QCOMPARE(status.phoneNumber, address);
    DialIpProjection projection;
    QCOMPARE(m_dialup->getIpProjection(handle, projection), 0);
    QCOMPARE(projection.serverAddress, QStringLiteral("10.77.0.1"));
    const quint32 client = QHostAddress(projection.clientAddress).toIPv4Address();
    QVERIFY2(client >= QHostAddress("10.77.0.10").toIPv4Address() &&
                 client < QHostAddress("10.77.0.210").toIPv4Address(),
             qPrintable(projection.clientAddress));
    QCOMPARE(projection.dnsServers, QStringList({"10.77.0.53", "10.77.1.53"}));

    // Everything goes through the tunnel now.
    const QStringList interfaces = test::dialInterfaces();
    QCOMPARE(interfaces.size(), 1);
    const QStringList up = routes();
    QVERIFY2(up.contains("0.0.0.0/1  " + interfaces.first()), qPrintable(up.join(", ")));
    QVERIFY2(up.contains("128.0.0.0/1  " + interfaces.first()), qPrintable(up.join(", ")));

    // The gateway answers pings to its own end of the link, and the port counts them.
    constexpr int pings = 3;
    QProcess fping;
    // Sends three pings 100 ms apart and gives each up to 3000 ms to be answered.
    fping.start("fping", {"-c", QString::number(pings), "-p", "100", "-t", "3000", "10.77.0.1"});
    QVERIFY(fping.waitForFinished(Generous));
    QVERIFY2(fping.exitCode() == 0, fping.readAllStandardError().constData());
    // An IPv4 header of 20 bytes, 8 of ICMP and 56 of data make 84, so three pings need at least
    // 252 bytes in each direction. The check is for no less than this, as other packets may be
    // counted too.
    constexpr std::uint64_t bytes = pings * 84; // IPv4, ICMP and 56 bytes of data each way
    DialStatistics statistics;
    // Polls because the counters need not be up to date the moment fping exits.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return m_dialup->getConnectionStatistics(handle, statistics) == 0 &&
                   statistics.bytesSent >= bytes && statistics.bytesReceived >= bytes;
        },
        Generous));
    const QJsonObject gateway = gatewayLine(address);
    QCOMPARE(gateway["connected"].toInt(), 1);

    hangUpCleanly(handle, recorder, routesBefore);
    // Ten states in all: the nine of the dial and a single Disconnected, so a hang-up told twice
    // would fail.
    QCOMPARE(recorder.states(), StatesToConnected + QList<int>{ras::RASCS_Disconnected});
    // The gateway learns of the hang-up on its own time, hence the wait for its count of calls to
    // reach 0.
    QVERIFY(QTest::qWaitFor([&] { return gatewayLine(address)["calls"].toInt() == 0; }, Generous));
}

// Rows with an empty fault object fail because of their credentials or protocol; the others use
// credentials that are right, so the fault alone explains the error.
void TestGatewayDial::failedDialsEndWithTheirError_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<std::uint32_t>("auth");
    QTest::addColumn<QJsonObject>("faults"); // of the fault line
    QTest::addColumn<int>("error");
    const std::uint32_t any = Pap | Chap | MsChap2;
    using namespace dialup_error;
    QTest::newRow("wrong password, PAP")
        << OwnLine << Account << "wrong-pass" << Pap << QJsonObject{} << AuthenticationRefused;
    QTest::newRow("wrong password, MS-CHAPv2")
        << OwnLine << Account << "wrong-pass" << MsChap2 << QJsonObject{} << AuthenticationRefused;
    // The password is the right one, so the refusal can come only from the -1 days.
    QTest::newRow("expired account")
        << OwnLine << "lapsed"
        << "lapsed-pass" << any << QJsonObject{} << AuthenticationRefused;
    QTest::newRow("account name without the line's prefix")
        << PrefixLine << Account << AccountPassword << any << QJsonObject{}
        << AuthenticationRefused;
    QTest::newRow("issued user with the account password")
        << IssuedLine << IssuedUser << AccountPassword << any << QJsonObject{}
        << AuthenticationRefused;
    // An account's password is kept only as hashes, which CHAP-MD5 cannot use.
    QTest::newRow("CHAP-MD5 on an account line")
        << OwnLine << Account << AccountPassword << Chap << QJsonObject{} << NoCommonAuthProtocol;
    // The dial allows CHAP-MD5 among others, so both sides agree on it and the failure comes as a
    // refusal. In the row above, the dial allows nothing else and the line does not offer it,
    // which ends in a different code.
    QTest::newRow("only CHAP-MD5 offered on an account line")
        << FaultLine << Account << AccountPassword << any << QJsonObject{{"onlyAuth", "chap"}}
        << AuthenticationRefused;
    QTest::newRow("authentication refused, MS-CHAPv2")
        << FaultLine << Account << AccountPassword << MsChap2 << QJsonObject{{"refuseAuth", true}}
        << AuthenticationRefused;
    QTest::newRow("authentication refused, PAP")
        << FaultLine << Account << AccountPassword << Pap << QJsonObject{{"refuseAuth", true}}
        << AuthenticationRefused;
    // Authentication succeeds here and the address negotiation after it fails, so the error must
    // differ from a refused login.
    QTest::newRow("IPCP refused") << FaultLine << Account << AccountPassword << any
                                  << QJsonObject{{"refuseIpcp", true}} << IpcpFailed;
    // No reply ever comes, so this row lasts until the dialing side gives up resending.
    QTest::newRow("silent") << FaultLine << Account << AccountPassword << any
                            << QJsonObject{{"silent", true}} << NoTunnelAnswer;
}

void TestGatewayDial::failedDialsEndWithTheirError() {
    QFETCH(QString, address);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(std::uint32_t, auth);
    QFETCH(QJsonObject, faults);
    QFETCH(int, error);
    // Set before the dial, since the line has to show the fault from the first packet on.
    setFaults(faults);
    const QStringList routesBefore = routes();
    StateRecorder& recorder = newRecorder();
    DialHandle handle = 0;
    startDial(address, user, password, auth, recorder, handle);
    if (QTest::currentTestFailed())
        return;
    // The wait succeeds for any ending; the checks below decide whether it was the expected one.
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.error(), error);
    QVERIFY(!recorder.saw(ras::RASCS_Connected));
    DialConnectStatus status;
    // The failed dial's handle still answers with its error, so the status is read before hangUp
    // is called on it.
    QCOMPARE(m_dialup->getConnectStatus(handle, status), 0);
    QCOMPARE(status.error, error);
    m_dialup->hangUp(handle);
    QVERIFY(QTest::qWaitFor([] { return test::dialInterfaces().isEmpty(); }, Generous));
    // A failed dial must leave the routing table as it was, even when it got as far as IPCP.
    QCOMPARE(routes(), routesBefore);
}

void TestGatewayDial::droppedLinkIsDisconnected() {
    const QStringList routesBefore = routes();
    StateRecorder& recorder = newRecorder();
    DialHandle handle = 0;
    connect(FaultLine, Account, AccountPassword, MsChap2, recorder, handle);
    if (QTest::currentTestFailed())
        return;
    int status = 0;
    // Ends the link from the gateway's side, with no hangUp from the caller beforehand.
    m_server->control("POST", QStringLiteral("/gateway/drop"), {{"line", FaultLine}}, &status);
    QCOMPARE(status, 200);
    QVERIFY(recorder.waitFor(ras::RASCS_Disconnected));
    // A link closed by the other end after connecting counts as a plain disconnection, not as an
    // error.
    QCOMPARE(recorder.error(), 0);
    QCOMPARE(recorder.states(), StatesToConnected + QList<int>{ras::RASCS_Disconnected});
    QVERIFY(QTest::qWaitFor([] { return test::dialInterfaces().isEmpty(); }, Generous));
    QCOMPARE(routes(), routesBefore);
    // Called after the checks, so that the Disconnected state and the removed interface are shown
    // to come from the drop alone.
    m_dialup->hangUp(handle);
}

void TestGatewayDial::hangUpDuringTheDial() {
    // A slow line keeps the dial going long enough for the hang-up to land in the middle.
    setFaults({{"delayMs", 300}});
    const QStringList routesBefore = routes();
    StateRecorder& recorder = newRecorder();
    DialHandle handle = 0;
    startDial(FaultLine, Account, AccountPassword, MsChap2, recorder, handle);
    if (QTest::currentTestFailed())
        return;
    // ConnectDevice is the third state, so the dial is under way but far from finished when the
    // hang-up follows.
    QVERIFY(recorder.waitFor(ras::RASCS_ConnectDevice));
    QCOMPARE(m_dialup->hangUp(handle), 0);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.error(), 0);
    // The states came in order and the dial ended as a plain disconnection.
    QList<int> states = recorder.states();
    // takeLast also removes the state, leaving just the dial's own. If OpenPort, PortOpened,
    // ConnectDevice and Disconnected were recorded, three remain and are compared with the first
    // three expected. The length is left open because the dial may move on before the hang-up
    // takes effect.
    QCOMPARE(states.takeLast(), ras::RASCS_Disconnected);
    QCOMPARE(states, StatesToConnected.first(states.size()));
    QVERIFY(QTest::qWaitFor([] { return test::dialInterfaces().isEmpty(); }, Generous));
    QCOMPARE(routes(), routesBefore);
    // Nothing stays half open on the gateway.
    QVERIFY(
        QTest::qWaitFor([&] { return gatewayLine(FaultLine)["calls"].toInt() == 0; }, Generous));
}

void TestGatewayDial::twoDialsOneAfterTheOther() {
    // The gateway's count goes on growing over earlier tests, so only the difference means
    // anything.
    const int openedBefore = gatewayLine(OwnLine)["linksOpened"].toInt();
    const QStringList routesBefore = routes();
    for (int round = 0; round < 2; ++round) {
        StateRecorder& recorder = newRecorder();
        DialHandle handle = 0;
        connect(OwnLine, Account, AccountPassword, Pap | Chap | MsChap2, recorder, handle);
        if (QTest::currentTestFailed())
            return;
        // Waits until the interface and routes are gone, so the second round starts from the same
        // state as the first.
        hangUpCleanly(handle, recorder, routesBefore);
        if (QTest::currentTestFailed())
            return;
    }
    // Exactly two more: a hidden retry within either dial would raise the count further.
    QCOMPARE(gatewayLine(OwnLine)["linksOpened"].toInt(), openedBefore + 2);
}

// The gateway checks against what the service knows now: a password changed through the service
// counts at the next dial, and the old one no longer does.
void TestGatewayDial::passwordChangeReachesTheGateway() {
    int status = 0;
    // An account of its own keeps the password change away from the "dialer" account that other
    // tests use.
    m_server->control("POST", QStringLiteral("/accounts"),
                      {{"user", "changer"}, {"password", "old-pass-1"}}, &status);
    QCOMPARE(status, 200);
    // Goes through the page of the service that takes the old password and the new one twice, not
    // through the control interface.
    const HttpResult changed = httpExchange(
        "POST", m_server->serviceUrl(QStringLiteral("mypass_saveqz06.php")),
        "UserID=changer&Upassword=old-pass-1&Upassword1=new-pass-2&Upassword2=new-pass-2");
    QCOMPARE(changed.body, QByteArray("ok"));
    const QStringList routesBefore = routes();
    // Each pair holds a password and the error its dial must end with, where 0 means that it must
    // connect. The old password is tried first, right after the change.
    for (const auto& [password, error] :
         {std::pair{QStringLiteral("old-pass-1"), dialup_error::AuthenticationRefused},
          std::pair{QStringLiteral("new-pass-2"), 0}}) {
        StateRecorder& recorder = newRecorder();
        DialHandle handle = 0;
        // Uses startDial and not connect, because connect would fail the test on the refusal
        // expected in the first round.
        startDial(OwnLine, QStringLiteral("changer"), password, MsChap2, recorder, handle);
        if (QTest::currentTestFailed())
            return;
        if (error != 0) {
            QVERIFY(recorder.waitForEnd());
            QCOMPARE(recorder.error(), error);
            m_dialup->hangUp(handle);
            QVERIFY(QTest::qWaitFor([] { return test::dialInterfaces().isEmpty(); }, Generous));
        } else {
            QVERIFY(recorder.waitFor(ras::RASCS_Connected));
            QCOMPARE(recorder.error(), 0);
            hangUpCleanly(handle, recorder, routesBefore);
        }
    }
}

// Needs no display: the application object without a GUI is enough for the event loop that
// qWaitFor runs.
QTEST_GUILESS_MAIN(TestGatewayDial)
#include "tst_gateway_dial.moc"
