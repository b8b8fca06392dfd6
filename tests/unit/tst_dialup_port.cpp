// The dial-up port's numbers and texts, the authentication protocols an entry allows, and the
// hand-over of a dial to the engine.
#include "platform/linux/dialup/dial_auth_options.h"
#include "platform/linux/dialup/dial_engine.h"
#include "platform/linux/dialup/dial_progress_states.h"
#include "platform/linux/dialup/linux_dialup.h"
#include "platform/linux/dialup/phonebook_file.h"
#include "platform/linux/dialup/tunnel_dial_engine.h"
#include "platform/linux/secrets/key_file_protector.h"
#include "support/dialup_errors.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace vantor;

// Pins the dial-up layer's numbers and texts, then follows a dial through LinuxDialup. An entry is
// stored in a phonebook in a temporary directory, dialled by name, and ends either in an early
// error or at RecordingEngine, which keeps the request for inspection. The mappings beside that
// path, from entry options to protocols, from engine steps to states and from a request to tunnel
// settings, are called directly. Data-driven slots take their rows from the slot of the same name
// ending in _data. The metatype declaration lets DialProgress travel through such a row.
Q_DECLARE_METATYPE(vantor::tunnel::DialProgress)

namespace {

// The option sets a dial writes: strong encryption, and optional encryption with the wider set of
// authentication protocols.
constexpr std::uint32_t CommonOptions =
    ras::RASEO_IpHeaderCompression | ras::RASEO_RemoteDefaultGateway | ras::RASEO_SwCompression |
    ras::RASEO_RequireEncryptedPw | ras::RASEO_RequireDataEncryption | ras::RASEO_RequireMsCHAP2 |
    ras::RASEO_Custom | ras::RASEO_PreviewPhoneNumber | ras::RASEO_PreviewUserPw;
// Names MS-CHAPv2 as its sole authentication protocol, so PAP and CHAP stay off for an entry with
// these options.
constexpr std::uint32_t StrongOptions = CommonOptions;
constexpr std::uint32_t OptionalOptions =
    CommonOptions | ras::RASEO_RequirePAP | ras::RASEO_RequireCHAP | ras::RASEO_RequireMsCHAP;

// Records the dials handed to it; the real engine connects, this one stands in where the
// hand-over itself is under test.
class RecordingEngine : public DialEngine {
public:
    // Requests in the order they were dialled; a test reads them back through a raw pointer after
    // LinuxDialup has taken over the engine.
    QList<DialRequest> requests;
    int dial(const DialRequest& request, DialNotifier notifier, DialHandle& handle) override {
        requests << request;
        // The handle is set before the notifier runs, so the callback and the caller both see 7.
        // Being non-zero, it also differs from the 0 a refused dial leaves behind.
        handle = 7;
        // An empty notifier is allowed and skipped. Otherwise it is called synchronously, so a
        // test can check the reported states as soon as dial returns, without an event loop.
        if (notifier)
            notifier(handle, ras::RASCS_OpenPort, 0);
        return 0;
    }
    int hangUp(DialHandle) override { return 0; }
    int connectStatus(DialHandle, DialConnectStatus& status) override {
        status.state = ras::RASCS_Connected;
        return 0;
    }
    QList<DialConnection> connections() override { return {{7, "e", "vpn", "dev"}}; }
    int statistics(DialHandle, DialStatistics& statistics) override {
        // A fixed non-zero figure, so a test can tell that the value came from the engine and not
        // from a default-constructed structure. The projected address below serves the same
        // purpose.
        statistics.bytesSent = 1500;
        return 0;
    }
    int ipProjection(DialHandle, DialIpProjection& projection) override {
        projection.clientAddress = "10.0.0.2";
        return 0;
    }
    int setGuard(const DialGuard&) override { return 0; }
    int clearGuard() override { return 0; }
};

} // namespace

// Qt Test runs the private slots as tests; the helpers under plain private are not slots and so
// are not run. Tests that need a LinuxDialup build their own from pbk() and protector(), so no
// dial state passes from one to the next.
class TestDialupPort : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so an entry stored
    // by one row cannot be found by the next.
    void init();
    void optionTotals();
    void connectionStates();
    void statesOfEngineSteps_data();
    void statesOfEngineSteps();
    void errorTexts_data();
    void errorTexts();
    void refusalTextCarriesItsReason();
    void unknownCodeNamesTheCode();
    void authProtocolsFromOptions_data();
    void authProtocolsFromOptions();
    void dialWithoutEngine_data();
    void dialWithoutEngine();
    void dialHandsTheEntryToTheEngine_data();
    void dialHandsTheEntryToTheEngine();
    void entryDecidesProtocolAndEncryption_data();
    void entryDecidesProtocolAndEncryption();

private:
    // A valid L2TP entry in which only the options vary. Its localPhoneNumber is the server
    // address a dial uses when the caller gives no number.
    DialEntry entry(std::uint32_t options) const {
        DialEntry e;
        e.localPhoneNumber = QStringLiteral("203.0.113.7");
        e.deviceType = QStringLiteral("vpn");
        e.deviceName = QStringLiteral("WAN Miniport (L2TP)");
        e.vpnStrategy = ras::VS_L2tpOnly;
        e.options = options;
        return e;
    }
    // Builds a new protector on each call because LinuxDialup takes ownership of it. The key path
    // lies inside the temporary directory, so init() must have run first.
    std::unique_ptr<KeyFileProtector> protector() const {
        return std::make_unique<KeyFileProtector>(m_dir->filePath(QStringLiteral("keys")));
    }
    QString pbk() const { return PhonebookFile::pathFor(m_dir->path()); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDialupPort::init() {
    // Assigning the new directory destroys the previous one, and QTemporaryDir then removes that
    // directory with its phonebook and keys.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestDialupPort::optionTotals() {
    // The totals are written as literals so that a changed flag value shows up here. The optional
    // set adds the PAP, CHAP and MS-CHAP bits, together 0x18040000: 0x21301618 + 0x18040000 =
    // 0x39341618.
    QCOMPARE(StrongOptions, 0x21301618u);
    QCOMPARE(OptionalOptions, 0x39341618u);
    QCOMPARE(ras::RASIDS_Disabled, 0xFFFFFFFFu);
}

void TestDialupPort::connectionStates() {
    QCOMPARE(ras::RASCS_OpenPort, 0);
    QCOMPARE(ras::RASCS_Authenticate, 5);
    QCOMPARE(ras::RASCS_Authenticated, 14);
    QCOMPARE(ras::RASCS_Projected, 18);
    QCOMPARE(ras::RASCS_Connected, 8192);
    QCOMPARE(ras::RASCS_Disconnected, 8193);
}

void TestDialupPort::statesOfEngineSteps_data() {
    using tunnel::DialProgress;
    QTest::addColumn<DialProgress>("progress");
    QTest::addColumn<QList<int>>("states");
    // An idle engine yields an empty list, so there is no state to report for it.
    QTest::newRow("idle") << DialProgress::Idle << QList<int>{};
    QTest::newRow("connecting") << DialProgress::Connecting << QList<int>{0, 1, 2};
    QTest::newRow("carrier up") << DialProgress::CarrierUp << QList<int>{3, 4};
    QTest::newRow("authenticating") << DialProgress::Authenticating << QList<int>{5};
    QTest::newRow("authenticated") << DialProgress::Authenticated << QList<int>{14};
    // One engine step can stand for several states, and their order counts: projected (18) comes
    // before connected (0x2000, which is 8192).
    QTest::newRow("connected") << DialProgress::Connected << QList<int>{18, 0x2000};
    QTest::newRow("disconnected") << DialProgress::Disconnected << QList<int>{0x2001};
    // A failure maps to the same state as a disconnect, 0x2001 or 8193, so the state alone does
    // not tell the two apart.
    QTest::newRow("failed") << DialProgress::Failed << QList<int>{0x2001};
}

void TestDialupPort::statesOfEngineSteps() {
    QFETCH(tunnel::DialProgress, progress);
    QFETCH(QList<int>, states);
    const std::vector<int> got = rasConnStatesFor(progress);
    // The vector is copied into a QList because that is the column's type; the comparison covers
    // length and order as well as the values.
    QCOMPARE(QList<int>(got.begin(), got.end()), states);
}

void TestDialupPort::errorTexts_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("mentions");
    // The second column is a fragment the text must contain, so the rest of the wording may change
    // without touching the row.
    QTest::newRow("633 no TUN") << 633 << "/dev/net/tun";
    QTest::newRow("623 no entry") << 623 << "phonebook entry";
    QTest::newRow("868 name") << 868 << "does not resolve";
    QTest::newRow("809 no answer") << 809 << "did not answer";
    QTest::newRow("628 peer ended") << 628 << "before the link was up";
    QTest::newRow("734 LCP") << 734 << "LCP";
    QTest::newRow("919 auth protocol") << 919 << "authentication protocol";
    QTest::newRow("691 refused") << 691 << "user name or the password";
    QTest::newRow("647 disabled") << 647 << "disabled";
    QTest::newRow("648 expired") << 648 << "expired";
    QTest::newRow("649 no dial-in") << 649 << "may not dial in";
    QTest::newRow("930 auth timeout") << 930 << "in time";
    QTest::newRow("720 IPCP") << 720 << "IPCP";
    QTest::newRow("800 unreachable") << 800 << "cannot be reached";
    QTest::newRow("619 no PPP") << 619 << "no PPP";
    QTest::newRow("742 encryption") << 742 << "Encryption is required";
    QTest::newRow("183 exists") << 183 << "already exists";
    QTest::newRow("123 bad name") << 123 << "not valid";
    QTest::newRow("6 no connection") << 6 << "no dial-up connection";
    QTest::newRow("712 service refused") << 712 << "network service refused";
}

void TestDialupPort::errorTexts() {
    QFETCH(int, code);
    QFETCH(QString, mentions);
    LinuxDialup dialup(pbk(), protector());
    // The text is fetched through LinuxDialup here but through dialupErrorText for the other codes
    // below, so the uniqueness check also ties the two routes together.
    const QString text = dialup.errorString(code);
    QVERIFY2(text.contains(mentions), qPrintable(text));
    QVERIFY(text.endsWith(QLatin1Char('.')));
    // Each code has a text of its own.
    QSet<QString> others;
    // Codes 87, 624 and 756 have no row of their own and serve only as texts the rows must differ
    // from. A new code belongs in this list as well as in the rows, or the other rows are not
    // compared with it.
    for (int other : {6,   87,  123, 183, 619, 623, 624, 628, 633, 647, 648, 649,
                      691, 712, 720, 734, 742, 756, 800, 809, 868, 919, 930}) {
        // The code under test is left out, since its own text would otherwise count as a
        // duplicate.
        if (other != code)
            others.insert(dialupErrorText(other));
    }
    QVERIFY(!others.contains(text));
}

void TestDialupPort::refusalTextCarriesItsReason() {
    // The reason is passed without a full stop. It goes after a colon at the end of the sentence,
    // and the closing stop follows it, so the text still ends in a full stop.
    const QString text = dialupErrorText(712, QStringLiteral("the journal cannot be written"));
    QVERIFY2(text.contains(QStringLiteral("network service refused")), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(": the journal cannot be written.")), qPrintable(text));
}

void TestDialupPort::unknownCodeNamesTheCode() {
    // A code without a text of its own falls back to a sentence carrying the number, so the user
    // can still report it.
    QCOMPARE(dialupErrorText(4321), QStringLiteral("Dial-up error 4321."));
}

void TestDialupPort::authProtocolsFromOptions_data() {
    QTest::addColumn<uint>("options");
    QTest::addColumn<bool>("pap");
    QTest::addColumn<bool>("chap");
    QTest::addColumn<bool>("msChapV2");
    // The strong set also holds RequireEncryptedPw, which on its own would admit CHAP. The named
    // MS-CHAPv2 bit takes precedence, so CHAP stays off.
    QTest::newRow("strong entry") << uint(StrongOptions) << false << false << true;
    // PAP is allowed here although RequireEncryptedPw is set too, because the entry names PAP
    // explicitly.
    QTest::newRow("optional entry") << uint(OptionalOptions) << true << true << true;
    QTest::newRow("PAP only") << uint(ras::RASEO_RequirePAP) << true << false << false;
    QTest::newRow("CHAP only") << uint(ras::RASEO_RequireCHAP) << false << true << false;
    QTest::newRow("PAP and MS-CHAPv2")
        << uint(ras::RASEO_RequirePAP | ras::RASEO_RequireMsCHAP2) << true << false << true;
    // A protocol that is named but not offered leaves the set empty. It does not fall back to the
    // full set, which is what an entry naming no protocol gets.
    QTest::newRow("MS-CHAP v1 only: refused")
        << uint(ras::RASEO_RequireMsCHAP) << false << false << false;
    QTest::newRow("EAP only: refused") << uint(ras::RASEO_RequireEAP) << false << false << false;
    // The default gateway bit says nothing about authentication, so all three protocols are
    // allowed.
    QTest::newRow("nothing required")
        << uint(ras::RASEO_RemoteDefaultGateway) << true << true << true;
    QTest::newRow("encrypted password")
        << uint(ras::RASEO_RequireEncryptedPw) << false << true << true;
    // The Microsoft password bit narrows the choice further: CHAP drops out as well and only
    // MS-CHAPv2 remains.
    QTest::newRow("MS encrypted password")
        << uint(ras::RASEO_RequireEncryptedPw | ras::RASEO_RequireMsEncryptedPw) << false << false
        << true;
}

void TestDialupPort::authProtocolsFromOptions() {
    QFETCH(uint, options);
    QFETCH(bool, pap);
    QFETCH(bool, chap);
    QFETCH(bool, msChapV2);
    const tunnel::AuthSet set = authSetFromEntryOptions(options);
    QCOMPARE(set.pap, pap);
    QCOMPARE(set.chapMd5, chap);
    QCOMPARE(set.msChapV2, msChapV2);
}

void TestDialupPort::dialWithoutEngine_data() {
    QTest::addColumn<QString>("entryName");
    QTest::addColumn<uint>("options");
    QTest::addColumn<int>("expected");
    QTest::newRow("no engine") << "e" << uint(OptionalOptions) << dialup_error::NoTunDevice;
    // This row and the next run without an engine too, yet expect their own errors. That fixes the
    // order of checks: the entry and its protocols are judged before the absence of an engine is
    // reported.
    QTest::newRow("no such entry")
        << "missing" << uint(OptionalOptions) << dialup_error::EntryNotFound;
    QTest::newRow("only MS-CHAP v1")
        << "e" << uint(ras::RASEO_RequireMsCHAP) << dialup_error::NoCommonAuthProtocol;
}

void TestDialupPort::dialWithoutEngine() {
    QFETCH(QString, entryName);
    QFETCH(uint, options);
    QFETCH(int, expected);
    LinuxDialup dialup(pbk(), protector());
    // The entry is always stored as "e", so the row that dials "missing" finds a phonebook without
    // that name.
    QCOMPARE(dialup.setEntryProperties(QStringLiteral("e"), entry(options)), 0);
    // The warning is expected only where the dial gets as far as looking for an engine.
    // ignoreMessage also fails the test if the announced message never appears, so the other rows
    // must not call it.
    if (expected == dialup_error::NoTunDevice)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no dial engine"));
    bool notified = false;
    // Starts at a non-zero value to prove that a refused dial resets the caller's handle to 0.
    DialHandle handle = 99;
    QCOMPARE(dialup.dial(
                 {entryName, {}, "u", "p", {}},
                 [&notified](DialHandle, int, int) { notified = true; }, handle),
             expected);
    QCOMPARE(handle, DialHandle(0));
    QVERIFY(!notified); // a dial refused at once is not notified
    DialConnectStatus status;
    QCOMPARE(dialup.getConnectStatus(1, status), dialup_error::InvalidHandle);
    QCOMPARE(dialup.hangUp(1), dialup_error::InvalidHandle);
    DialStatistics statistics;
    QCOMPARE(dialup.getConnectionStatistics(1, statistics), dialup_error::InvalidHandle);
    DialIpProjection projection;
    QCOMPARE(dialup.getIpProjection(1, projection), dialup_error::InvalidHandle);
    // Starts with one element, so the check below shows that the call empties the list. Having no
    // connections is a success with an empty result, unlike the queries on an unknown handle.
    QList<DialConnection> connections{DialConnection{}};
    QCOMPARE(dialup.enumConnections(connections), 0);
    QVERIFY(connections.isEmpty());
}

void TestDialupPort::dialHandsTheEntryToTheEngine_data() {
    QTest::addColumn<uint>("options");
    QTest::addColumn<QString>("phoneNumber");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("defaultRoute");
    // An empty phone number makes the dial use the entry's own address, and the strong set
    // contains RASEO_RemoteDefaultGateway, hence the default route.
    QTest::newRow("entry's server, default route") << uint(StrongOptions) << ""
                                                   << "203.0.113.7" << true;
    // A number passed with the dial overrides the one in the entry. The options hold just the PAP
    // bit, so without the gateway bit no default route is asked for.
    QTest::newRow("number given to the dial, no default route")
        << uint(ras::RASEO_RequirePAP) << "198.51.100.1"
        << "198.51.100.1" << false;
}

void TestDialupPort::dialHandsTheEntryToTheEngine() {
    QFETCH(uint, options);
    QFETCH(QString, phoneNumber);
    QFETCH(QString, server);
    QFETCH(bool, defaultRoute);
    auto engine = std::make_unique<RecordingEngine>();
    // Taken before the move, since the unique_ptr is empty afterwards. The pointer is good only
    // while dialup, which now owns the engine, is alive.
    RecordingEngine* recorded = engine.get();
    LinuxDialup dialup(pbk(), protector(), std::move(engine));
    QCOMPARE(dialup.setEntryProperties(QStringLiteral("e"), entry(options)), 0);
    QList<int> states;
    DialHandle handle = 0;
    QCOMPARE(dialup.dial(
                 {"e", phoneNumber, "user", "pass", "dom"},
                 [&states](DialHandle, int state, int) { states << state; }, handle),
             0);
    QCOMPARE(handle, DialHandle(7));
    QCOMPARE(states, QList<int>{ras::RASCS_OpenPort});
    QCOMPARE(recorded->requests.size(), 1);
    const DialRequest& request = recorded->requests.first();
    QCOMPARE(request.entryName, QStringLiteral("e"));
    QCOMPARE(request.server, server);
    QCOMPARE(request.vpnStrategy, ras::VS_L2tpOnly);
    QCOMPARE(request.defaultRouteThroughLink, defaultRoute);
    // The expected set comes from the same mapping function, so this checks that the dial passes
    // its result on; the mapping itself is pinned in authProtocolsFromOptions.
    const tunnel::AuthSet expected = authSetFromEntryOptions(options);
    QCOMPARE(request.authProtocols.pap, expected.pap);
    QCOMPARE(request.authProtocols.msChapV2, expected.msChapV2);
    QCOMPARE(request.userName, QStringLiteral("user"));
    QCOMPARE(request.password, QStringLiteral("pass"));
    QCOMPARE(request.domain, QStringLiteral("dom"));
    QCOMPARE(request.deviceName, QStringLiteral("WAN Miniport (L2TP)"));
    // The per-connection queries reach the engine.
    DialConnectStatus status;
    QCOMPARE(dialup.getConnectStatus(handle, status), 0);
    QCOMPARE(status.state, ras::RASCS_Connected);
    DialStatistics statistics;
    QCOMPARE(dialup.getConnectionStatistics(handle, statistics), 0);
    QCOMPARE(statistics.bytesSent, quint64(1500));
    DialIpProjection projection;
    QCOMPARE(dialup.getIpProjection(handle, projection), 0);
    QCOMPARE(projection.clientAddress, QStringLiteral("10.0.0.2"));
    QList<DialConnection> connections;
    QCOMPARE(dialup.enumConnections(connections), 0);
    QCOMPARE(connections.size(), 1);
}

// Runs the tests under a QCoreApplication, so no display is needed. The slots defined below it
// still take part, because the class declares them.
QTEST_GUILESS_MAIN(TestDialupPort)
// The entry decides how the engine dials: the protocol from its VPN strategy, and from its
// encryption type whether MPPE is required (128 bits, or either strength), optional or off.
void TestDialupPort::entryDecidesProtocolAndEncryption_data() {
    QTest::addColumn<uint>("vpnStrategy");
    QTest::addColumn<uint>("encryptionType");
    QTest::addColumn<bool>("pptp");
    QTest::addColumn<int>("policy");
    using tunnel::EncryptionPolicy;
    // The names do not line up one to one: ET_RequireMax becomes Require, while plain ET_Require
    // becomes RequireAny.
    QTest::newRow("mode one, strong") << uint(ras::VS_PptpOnly) << uint(ras::ET_RequireMax) << true
                                      << int(EncryptionPolicy::Require);
    QTest::newRow("mode one, optional") << uint(ras::VS_PptpOnly) << uint(ras::ET_Optional) << true
                                        << int(EncryptionPolicy::Optional);
    QTest::newRow("mode two, optional") << uint(ras::VS_L2tpOnly) << uint(ras::ET_Optional) << false
                                        << int(EncryptionPolicy::Optional);
    QTest::newRow("required, either strength") << uint(ras::VS_L2tpOnly) << uint(ras::ET_Require)
                                               << false << int(EncryptionPolicy::RequireAny);
    QTest::newRow("none") << uint(ras::VS_L2tpOnly) << uint(ras::ET_None) << false
                          << int(EncryptionPolicy::None);
}

void TestDialupPort::entryDecidesProtocolAndEncryption() {
    QFETCH(uint, vpnStrategy);
    QFETCH(uint, encryptionType);
    QFETCH(bool, pptp);
    QFETCH(int, policy);
    DialRequest request;
    request.server = QStringLiteral("192.0.2.1");
    request.vpnStrategy = vpnStrategy;
    request.encryptionType = encryptionType;
    TunnelDialOptions options;
    // Deliberately not the standard PPTP port 1723, so the last check can tell a port carried over
    // from the options from a default.
    options.pptpPort = 11723;
    // Two types share the name DialRequest: the port's own, filled in above, and the tunnel
    // engine's, returned here. The conversion is called directly, so no entry or phonebook is
    // involved.
    const tunnel::DialRequest dial = tunnelDialRequest(request, options);
    QCOMPARE(dial.mode == tunnel::DialMode::Pptp, pptp);
    // Compared as int because the policy column holds an int, which spares the enum a metatype
    // declaration.
    QCOMPARE(int(dial.ppp.ccp.policy), policy);
    QCOMPARE(dial.pptpPort, std::uint16_t(11723));
}

#include "tst_dialup_port.moc"
