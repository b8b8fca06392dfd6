// The tables of a connect: which credentials a line dials with, how the line-details answer is
// read, the entry written for each mode, the names of a connect, and the texts of the monitor.

#include "platform/linux/text/opencc_traditional.h"
#include "service/line_encoding.h"
#include "support/settings.h"
#include "vpn/connect_entry.h"
#include "vpn/connection_names.h"
#include "vpn/dial_credentials.h"
#include "vpn/link_texts.h"

#include <QTest>

using namespace vantor;

// Feeds fixed rows to the functions a connect is built from and compares each result field by
// field. initTestCase has to succeed first, because the rows for the line-details answers are put
// together from the markers and separators in the loaded settings. The functions are called
// directly, without a dial-up port or a controller. Tests with translated texts build their own
// Language on the shared converter and choose the language by index: 1 and 3 give Chinese texts, 2
// gives English.
Q_DECLARE_METATYPE(vantor::CredentialSource)
Q_DECLARE_METATYPE(vantor::LineDetails::Verdict)

class TestConnectTables : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void accountLoginByMark_data();
    void accountLoginByMark();
    void lineDetailsAnswers_data();
    void lineDetailsAnswers();
    void entryForModeAndEncryption_data();
    void entryForModeAndEncryption();
    void connectNames();
    void failureTexts_data();
    void failureTexts();
    void statisticsLine_data();
    void statisticsLine();

private:
    // Filled once by initTestCase, then read by both the data functions and the tests.
    ProtocolSettings protocol_;
    OpenccTraditional converter_;
};

// QtTest runs this before the first test and skips the tests when it fails, so none of them sees
// unloaded settings.
void TestConnectTables::initTestCase() {
    const SettingsResult loaded = loadSettingsFile(qEnvironmentVariable("VANTOR_CONFIG"));
    // Leaves the function with the loader's error as the message, before the next line
    // dereferences settings that are not there.
    QVERIFY2(loaded.settings, qPrintable(loaded.error));
    protocol_ = loaded.settings->protocol;
}

// An empty dialUser stands for "no login from the mark alone". The mark is compared as a whole
// text: "13" does not count as 1 or 3, and " 1" is not trimmed to 1.
void TestConnectTables::accountLoginByMark_data() {
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("dialUser"); // empty: the service is asked
    QTest::newRow("1: the account") << "1"
                                    << "alice";
    // The mark picks the two-digit number in the prefix, so 3 gives 03. The doubled backslash in
    // the source is a single one in the name.
    QTest::newRow("3") << "3"
                       << "ravelmesh03\\alice";
    QTest::newRow("4") << "4"
                       << "ravelmesh04\\alice";
    QTest::newRow("5") << "5"
                       << "ravelmesh05\\alice";
    QTest::newRow("7") << "7"
                       << "ravelmesh07\\alice";
    QTest::newRow("2 asks") << "2"
                            << "";
    QTest::newRow("0 asks") << "0"
                            << "";
    QTest::newRow("8 asks") << "8"
                            << "";
    QTest::newRow("empty asks") << ""
                                << "";
    QTest::newRow("13 asks") << "13"
                             << "";
    QTest::newRow("blank 1 asks") << " 1"
                                  << "";
}

void TestConnectTables::accountLoginByMark() {
    QFETCH(QString, mark);
    QFETCH(QString, dialUser);
    const auto login = accountLoginForMark(mark, QStringLiteral("alice"), QStringLiteral("pw 1"));
    // A login must be present exactly when the row names a dial user, so the asking marks are
    // checked for returning nothing at all.
    QCOMPARE(login.has_value(), !dialUser.isEmpty());
    if (login) {
        QCOMPARE(login->userName, dialUser);
        // The blank inside the password must survive unchanged, whichever prefix the user name
        // gets.
        QCOMPARE(login->password, QStringLiteral("pw 1"));
        QCOMPARE(login->source, CredentialSource::OwnAccount);
    }
}

void TestConnectTables::lineDetailsAnswers_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<LineDetails::Verdict>("verdict");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<CredentialSource>("source");
    using V = LineDetails::Verdict;
    const QString marker = protocol_.ownAccountMarker;
    // Both parts are encoded with the project's own functions, so the rows test that reading
    // undoes encoding. They do not pin the encoded text itself.
    const QString issuedUser = encodeDialUser(QStringLiteral("line-user-7"));
    const QString issuedPassword = encodeCredential(QStringLiteral("Secr3t!"), protocol_);
    const auto own = CredentialSource::OwnAccount;
    // The test stops after the verdict for this row, so its user, password and source are
    // placeholders that are not compared.
    QTest::newRow("empty") << "" << V::Empty << ""
                           << "" << own;
    // An answer equal to the marker means dialing with the account's own name and password.
    QTest::newRow("the marker") << marker << V::Login << "alice"
                                << "pw 1" << own;
    // The marker with a line break is not the marker: split like any other answer, naming nobody.
    QTest::newRow("marker and LF") << marker + "\n"
                                   << V::NoUserName << ""
                                   << "pw 1" << own;
    // User and password both come from the answer here, which makes this the one row whose source
    // is ServiceIssued.
    QTest::newRow("issued") << issuedUser + protocol_.credentialSeparator + issuedPassword
                            << V::Login << "line-user-7"
                            << "Secr3t!" << CredentialSource::ServiceIssued;
    // The "x" before the user separator is dropped and the part after it is decoded as the name.
    // The password stays the account's own, and so does the source.
    QTest::newRow("dial user") << "x" + protocol_.userSeparator + issuedUser << V::Login
                               << "line-user-7"
                               << "pw 1" << own;
    // An empty piece before the separator is dropped, so the password becomes the first piece
    // and nobody is named.
    QTest::newRow("issued, empty user")
        << protocol_.credentialSeparator + issuedPassword << V::NoUserName << ""
        << "pw 1" << own;
    QTest::newRow("user separator, nothing after")
        << "x" + protocol_.userSeparator << V::NoUserName << ""
        << "pw 1" << own;
    QTest::newRow("unrelated text") << "busy" << V::NoUserName << ""
                                    << "pw 1" << own;
}

void TestConnectTables::lineDetailsAnswers() {
    QFETCH(QString, answer);
    QFETCH(LineDetails::Verdict, verdict);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(CredentialSource, source);
    const LineDetails details =
        readLineDetails(answer, QStringLiteral("alice"), QStringLiteral("pw 1"), protocol_);
    QCOMPARE(details.verdict, verdict);
    // An Empty verdict carries no login to compare. NoUserName rows do go on: they expect an empty
    // name next to the account's own password.
    if (verdict == LineDetails::Verdict::Empty)
        return;
    QCOMPARE(details.login.userName, user);
    QCOMPARE(details.login.password, password);
    QCOMPARE(details.login.source, source);
}

void TestConnectTables::entryForModeAndEncryption_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("modeOne");
    QTest::addColumn<bool>("boxTicked");
    QTest::addColumn<QString>("device");
    QTest::addColumn<uint>("strategy");
    QTest::addColumn<uint>("encryption");
    QTest::addColumn<uint>("options");
    // The two option words differ in three bits: 0x39341618 is 0x21301618 with 0x18040000 added.
    const uint strong = 0x21301618, optional = 0x39341618;
    // Device names are written here in Simplified Chinese or English. The test passes them through
    // the language object, so the row for index 3 needs no Traditional spelling of its own.
    QTest::newRow("mode one, strong")
        << 1 << true << true << "WAN 微型端口 (PPTP)" << uint(ras::VS_PptpOnly)
        << uint(ras::ET_RequireMax) << strong;
    QTest::newRow("mode one, box off")
        << 1 << true << false << "WAN 微型端口 (PPTP)" << uint(ras::VS_PptpOnly)
        << uint(ras::ET_Optional) << optional;
    QTest::newRow("mode one, English")
        << 2 << true << true << "WAN Miniport (PPTP)" << uint(ras::VS_PptpOnly)
        << uint(ras::ET_RequireMax) << strong;
    QTest::newRow("mode one, Traditional")
        << 3 << true << true << "WAN 微型端口 (PPTP)" << uint(ras::VS_PptpOnly)
        << uint(ras::ET_RequireMax) << strong;
    // The box has no effect in mode two.
    QTest::newRow("mode two, box ticked")
        << 1 << false << true << "WAN 微型端口 (L2TP)" << uint(ras::VS_L2tpOnly)
        << uint(ras::ET_Optional) << optional;
    QTest::newRow("mode two, English")
        << 2 << false << true << "WAN Miniport (L2TP)" << uint(ras::VS_L2tpOnly)
        << uint(ras::ET_Optional) << optional;
}

void TestConnectTables::entryForModeAndEncryption() {
    QFETCH(int, language);
    QFETCH(bool, modeOne);
    QFETCH(bool, boxTicked);
    QFETCH(QString, device);
    QFETCH(uint, strategy);
    QFETCH(uint, encryption);
    QFETCH(uint, options);
    Language lang(converter_);
    lang.setIndex(language);
    const DialMode mode = modeOne ? DialMode::One : DialMode::Two;
    // strongEncryption below is given the box, this name and the language, but not the mode. The
    // device name is therefore what lets it ignore the box in mode two.
    const QString name = dialDeviceName(mode, lang);
    QCOMPARE(name, lang.chinese(device));
    // connectEntry starts from the default entry and sets the parts that belong to this connect.
    // The 86 handed to the default must come through as the country code checked below.
    const DialEntry entry =
        connectEntry(defaultDialEntry(86), mode, name, QStringLiteral("10.1.2.3"),
                     strongEncryption(boxTicked, name, lang));
    QCOMPARE(entry.vpnStrategy, strategy);
    QCOMPARE(entry.encryptionType, encryption);
    QCOMPARE(entry.options, options);
    QCOMPARE(entry.localPhoneNumber, QStringLiteral("10.1.2.3"));
    QCOMPARE(entry.deviceType, QStringLiteral("vpn"));
    QCOMPARE(entry.type, ras::RASET_Vpn);
    QCOMPARE(entry.netProtocols, ras::RASNP_Ip);
    QCOMPARE(entry.options2, 0u);
    QCOMPARE(entry.countryCode, 86u);
    QCOMPARE(entry.dialMode, ras::RASEDM_DialAll);
    QCOMPARE(entry.idleDisconnectSeconds, ras::RASIDS_Disabled);
    QCOMPARE(entry.dnsAddress, QStringLiteral("0.0.0.0"));
}

// Month and day are padded to two digits, but hour, minute, second and millisecond are not: 4
// March, 5:06:07.008 gives 03 04 5 6 7 8. A name is therefore 8 to 13 characters long.
void TestConnectTables::connectNames() {
    const QDateTime early(QDate(2026, 3, 4), QTime(5, 6, 7, 8));
    QCOMPARE(connectEntryName(early), QStringLiteral("03045678"));
    const QDateTime late(QDate(2026, 12, 31), QTime(23, 59, 58, 999));
    QCOMPARE(connectEntryName(late), QStringLiteral("12312359"
                                                    "58999"));
    // Counts up in place of random digits, so the expected text shows that eight digits are drawn
    // and appended in the order they come.
    int next = 0;
    const QString id = connectionIdentifier(early, [&] { return next++ % 10; });
    // Year, month and day, then the unpadded time part of the entry name, then the eight digits.
    QCOMPARE(id, QStringLiteral("20260304"
                                "5678"
                                "01234567"));
    // Real randomness can only be checked for its range, so this draws often enough to make a
    // stray 10 likely to appear.
    for (int i = 0; i < 200; ++i) {
        const int digit = randomDigit();
        QVERIFY(digit >= 0 && digit <= 9);
    }
}

// Several codes share one text: 619 with 800, and 633 with 756. Codes without a text of their own,
// such as 720, get the generic advice to replace the line.
void TestConnectTables::failureTexts_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("691 en") << 2 << 691 << "Error:691 Username or password cannot be verified";
    QTest::newRow("691 zh") << 1 << 691 << "错误：691 用户名和密码无法验证";
    QTest::newRow("930") << 2 << 930 << "Error:930 cannot be authenticated";
    QTest::newRow("619") << 2 << 619 << "Error:619 May your network to limit or the line fault";
    QTest::newRow("800") << 2 << 800 << "Error:800 May your network to limit or the line fault";
    QTest::newRow("633")
        << 2 << 633 << "Error:633 System fault, please open the client or restart the computer";
    QTest::newRow("756 zh") << 1 << 756 << "错误：756 系统故障，请重新打开客户端或重新启动电脑";
    QTest::newRow("720 generic") << 2 << 720
                                 << "Error:720 Unable to connect, please replace the line";
    QTest::newRow("650 generic") << 2 << 650
                                 << "Error:650 Unable to connect, please replace the line";
    QTest::newRow("809 zh") << 1 << 809 << "错误：809 无法连接，请更换线路";
}

void TestConnectTables::failureTexts() {
    QFETCH(int, language);
    QFETCH(int, code);
    QFETCH(QString, text);
    Language lang(converter_);
    lang.setIndex(language);
    QCOMPARE(dialFailureText(code, lang), text);
    QVERIFY(isDialFailure(code));
    // 601 and 1001 lie just outside the codes treated as failures; the controller test has 602 and
    // 1000 as failures. The disconnected state, 8193, must not be taken for an error code either.
    QVERIFY(!isDialFailure(601));
    QVERIFY(!isDialFailure(1001));
    QVERIFY(!isDialFailure(ras::RASCS_Disconnected));
}

void TestConnectTables::statisticsLine_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<qulonglong>("sent");
    QTest::addColumn<qulonglong>("received");
    QTest::addColumn<qlonglong>("online");
    QTest::addColumn<QString>("line");
    // Bytes are divided by 1000 and halves go to the even neighbour: 1.5 becomes 2, and 2.5
    // becomes 2 as well.
    QTest::newRow("halves to even")
        << 2 << 1500ull << 2500ull << 0ll << "Data:2KB/2KB  Time:00:00:00";
    // 999 bytes round up to 1 KB, and 61,000 ms are one minute and one second.
    QTest::newRow("999 and 0") << 2 << 999ull << 0ull << 61'000ll << "Data:1KB/0KB  Time:00:01:01";
    // 3.5 goes up to the even 4 and 0.501 up to 1. The time is cut rather than rounded: 3,599,999
    // ms still shows 00:59:59.
    QTest::newRow("3500 up, 501 up")
        << 2 << 3500ull << 501ull << 3'599'999ll << "Data:4KB/1KB  Time:00:59:59";
    // The hours start again after a day, so 25 hours show as 01.
    QTest::newRow("25 hours wrap")
        << 2 << 0ull << 0ull << 25ll * 3'600'000 << "Data:0KB/0KB  Time:01:00:00";
    // Five billion bytes do not fit in 32 bits, so the row fails if a counter is narrowed on the
    // way.
    QTest::newRow("past 4 GiB") << 2 << 5'000'000'000ull << 0ull << 0ll
                                << "Data:5000000KB/0KB  Time:00:00:00";
    QTest::newRow("Chinese") << 1 << 12'345ull << 678'900ull << 307'000ll
                             << "已加速:12KB/679KB  在线时间:00:05:07";
}

void TestConnectTables::statisticsLine() {
    QFETCH(int, language);
    QFETCH(qulonglong, sent);
    QFETCH(qulonglong, received);
    QFETCH(qlonglong, online);
    QFETCH(QString, line);
    Language lang(converter_);
    lang.setIndex(language);
    // The qualifier is needed: inside the class, the plain name finds this test slot, not the
    // function under test.
    QCOMPARE(vantor::statisticsLine(sent, received, online, lang), line);
}

// No widgets are used here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestConnectTables)
#include "tst_connect_tables.moc"
