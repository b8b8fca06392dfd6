// The status report, the account check and the update reminder against a running reference
// service: the online-limit refusal and the account-check refusals take the connection down
// with their messages, the expiry reminder by its day count, at most twice between resets and in
// the current language, and the update balloons of an announced newer client. The dial-up layer
// is scripted: the connection it reports is what the handlers read.
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "service/account_status_checks.h"
#include "service/service_requests.h"
#include "support/refserver_process.h"
#include "support/scripted_dialup.h"

#include <QJsonArray>
#include <QtTest>

using namespace vantor;

namespace {

// The scripted dial-up layer with the tunnel address and the phonebook entry a test gives it.
class ReportingDialup : public test::ScriptedDialup {
public:
    QString clientAddress = QStringLiteral("10.8.0.6");
    // When set, getIpProjection returns an error and leaves the caller's projection untouched,
    // which the status report must turn into an empty clientip.
    bool projectionFails = false;
    // The handle is ignored, so the answer depends on the two fields above alone and a test can
    // change them at any moment before a tick.
    int getIpProjection(DialHandle, DialIpProjection& projection) override {
        if (projectionFails)
            return dialup_error::InvalidHandle;
        projection.clientAddress = clientAddress;
        return 0;
    }
};

// One call of the tray balloon hook, kept in call order so that a test can check both the count
// and the words.
struct Balloon {
    QString title;
    QString text;
};

// One checker over the service, with what its hooks did recorded.
struct Checker {
    // The hooks capture this, so a Checker has to stay where it was built: a copy or a move would
    // leave them recording into the old object. They read account and connection at each call,
    // which lets a test change those members after construction and before the tick.
    Checker(const RefServerProcess& server, int languageIndex) {
        language.setIndex(languageIndex);
        // Main node first, fallback second. Both come from the same reference server, so a test
        // that wants a failing node sets the pair again, as accountCheckRetriesOnTheFallback does.
        service.setNodes({server.node(), server.systemNode()});
        DialHandle handle = 0;
        // The dial is made for its handle alone, so its parameters are empty and its progress
        // callback does nothing. The disconnect hook later hands the same handle to hangUp.
        dialup.dial(
            {}, [](DialHandle, int, int) {}, handle);
        connection.handle = handle;
        connection.serverAddress = QStringLiteral("127.0.1.7");
        connection.connectionId = QStringLiteral("conn-a");
        // A start one minute in the past gives the status report a known lower bound: 60 seconds
        // are the 60000 milliseconds that statusReportFields compares onlinetime with.
        connection.dialStartTime = QDateTime::currentDateTime().addSecs(-60);
        AccountStatusHooks hooks;
        // The lambda returns a copy, so the checker sees the connection as it is at that moment. A
        // new server address gets back into this object through storeServerAddress alone.
        hooks.connection = [this] { return connection; };
        hooks.storeServerAddress = [this](const QString& a) { connection.serverAddress = a; };
        hooks.account = [this] { return account; };
        // Counted before the hang-up, so the count says how often the checker asked, whatever the
        // scripted layer makes of the handle.
        hooks.disconnect = [this] {
            ++disconnects;
            dialup.hangUp(connection.handle);
        };
        hooks.setStatusLabel = [this](const QString& t) { statusLabel = t; };
        hooks.messageBox = [this](const QString& t) { messages << t; };
        hooks.trayBalloon = [this](const QString& title, const QString& t) {
            balloons.append({title, t});
        };
        // No timer runs here. The hook just counts the request to stop, and a test drives the
        // ticks by calling the timer methods itself.
        hooks.stopUpdateReminder = [this] { ++updateStops; };
        // Built last, once the nodes, the connection and the hooks are in place. The online-limit
        // code comes from the reference service's configuration and not from a literal, so the
        // checker compares replies with the code configured there.
        checks = std::make_unique<AccountStatusChecks>(
            service, dialup, language, settings().protocol.onlineLimitCode, std::move(hooks));
    }

    // The file is read at the first call and the result is kept for the whole run, so later
    // Checkers share one Settings object and the returned reference stays valid.
    static const Settings& settings() {
        static const Settings loaded = *loadSettingsFile(refServerConfig()).settings;
        return loaded;
    }

    // The order of these members matters. They are constructed from top to bottom: language needs
    // converter, and service needs language and codec. Destruction runs the other way, so checks,
    // declared last, goes first, while the service, dial-up layer and language it was given still
    // exist.
    OpenccTraditional converter;
    Language language{converter};
    IconvAnsiCodec codec{QStringLiteral("GBK")};
    ServiceRequests service{ServiceHosts{}, language, codec};
    ReportingDialup dialup;
    ReportedConnection connection;
    // The status report sends the first value as username and the third as userpeerip, and
    // statusReportFields compares both. Tests with an account of their own overwrite user, and
    // password where the account check needs it.
    ReportingAccount account{QStringLiteral("demo"), QStringLiteral("demo1234"),
                             QStringLiteral("198.51.100.20"), QStringLiteral("6.0")};
    int disconnects = 0;
    int updateStops = 0;
    QString statusLabel;
    QStringList messages;
    QList<Balloon> balloons;
    std::unique_ptr<AccountStatusChecks> checks;
};

// The password is the same for each account made here, so a test that runs the account check has
// to put "secret12" into its Checker. reset() does not remove accounts: they stay for the rest of
// the run, and each data row needs a user name of its own.
void addAccount(const RefServerProcess& server, const QString& user, int days, int maxOnline = 1) {
    server.control("POST", QStringLiteral("/accounts"),
                   {{QStringLiteral("user"), user},
                    {QStringLiteral("password"), QStringLiteral("secret12")},
                    {QStringLiteral("days"), days},
                    {QStringLiteral("maxOnline"), maxOnline}});
}

// A fixed reply to every account check.
void answerAccountCheck(const RefServerProcess& server, const QString& body) {
    // The reply stays in force until reset() deletes the faults before the next test or data row,
    // so several ticks in one test all get it. It has to be set before the first tick.
    server.control("POST", QStringLiteral("/faults"),
                   {{QStringLiteral("body"), body}, {QStringLiteral("status"), 200}});
}

// One logged request, with its form body already split and percent-decoded.
struct Logged {
    QString path;
    QMap<QString, QString> fields;
};

// Takes all entries of the service's log, oldest call of the test included, because init() clears
// the log before each test. The tests that expect exactly one entry also rely on control requests,
// such as the one in addAccount, not being logged. A reply without entries gives an empty list.
QList<Logged> loggedPosts(const RefServerProcess& server) {
    QList<Logged> posts;
    const QJsonArray entries =
        server.control("GET", QStringLiteral("/log")).value(QStringLiteral("entries")).toArray();
    for (const QJsonValue& v : entries) {
        const QJsonObject o = v.toObject();
        Logged logged{o.value(QStringLiteral("path")).toString(), {}};
        // The log holds the body as base64 text, so it is decoded to the raw form body before it
        // is split.
        const QByteArray body =
            QByteArray::fromBase64(o.value(QStringLiteral("body")).toString().toLatin1());
        // A body of "username=demo&clientip=" gives username "demo" and clientip "". A pair
        // without a name or without an equals sign is skipped, a repeated name keeps its last
        // value, and a plus sign stays a plus sign, since percent-decoding does not turn it into a
        // blank.
        for (const QByteArray& pair : body.split('&')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                logged.fields.insert(QString::fromUtf8(pair.left(eq)),
                                     QUrl::fromPercentEncoding(pair.mid(eq + 1)));
        }
        posts << logged;
    }
    return posts;
}

// A narrow string, so it has to go through QString::fromUtf8 where it is compared.
const char* const OnlineLimitMessage = "您的帐户已经超出在线电脑连接数，请检查以前的连接是否断开";

} // namespace

// One reference service serves the whole run: initTestCase starts it, and init clears its faults
// and log before each test function and each data row. Accounts and the connections the service
// counts as online are not reset, which is why tests choose separate user names. Each test builds
// its own Checker, so reminder counts and recorded messages begin at zero.
class AccountStatusChecksTest : public QObject {
    Q_OBJECT

    RefServerProcess m_server;

    void reset() {
        m_server.control("DELETE", QStringLiteral("/faults"));
        m_server.control("DELETE", QStringLiteral("/log"));
    }

private Q_SLOTS:
    // When the service does not start, Qt Test runs none of the test functions, and the service's
    // own output is shown as the reason.
    void initTestCase() { QVERIFY2(m_server.start(), m_server.output().constData()); }
    void init() { reset(); }

    // A connected dial is reported with its figures; the phonebook entry's server address
    // replaces the kept one when it can be read, and a failed projection sends an empty address.
    void statusReportFields_data() {
        QTest::addColumn<bool>("entryReadable");
        QTest::addColumn<bool>("projectionFails");
        QTest::addColumn<QString>("serverip");
        QTest::addColumn<QString>("clientip");
        QTest::newRow("entry gone") << false << false << "127.0.1.7"
                                    << "10.8.0.6";
        QTest::newRow("entry read back") << true << false << "127.0.1.9"
                                         << "10.8.0.6";
        QTest::newRow("no projection") << false << true << "127.0.1.7"
                                       << "";
    }
    void statusReportFields() {
        QFETCH(bool, entryReadable);
        QFETCH(bool, projectionFails);
        QFETCH(QString, serverip);
        QFETCH(QString, clientip);
        Checker c(m_server, Language::Simplified);
        // The first figure is expected back as xmitdata and the second as recvdata; two different
        // numbers show up a swap.
        c.dialup.statistics = {12345, 67890, 0};
        c.dialup.projectionFails = projectionFails;
        // The name is set in each row. Just the presence of an entry under it differs, so the
        // other rows go through a lookup that finds nothing.
        c.connection.entryName = QStringLiteral("20261215091500");
        if (entryReadable) {
            DialEntry entry;
            entry.localPhoneNumber = QStringLiteral("127.0.1.9");
            c.dialup.entries.insert(c.connection.entryName, entry);
        }
        // The tick is called directly and the log is read right after it, without an event loop in
        // between, so the report has to be finished when the call returns.
        c.checks->statuscheckTimer();
        const QList<Logged> posts = loggedPosts(m_server);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].path, QStringLiteral("/sysadmin/useradmin/statuscheckqz06.php"));
        const QMap<QString, QString>& f = posts[0].fields;
        QCOMPARE(f.value("serverip"), serverip);
        QCOMPARE(f.value("userpeerip"), QStringLiteral("198.51.100.20"));
        QCOMPARE(f.value("clientip"), clientip);
        QCOMPARE(f.value("uniqueid"), QStringLiteral("conn-a"));
        QCOMPARE(f.value("username"), QStringLiteral("demo"));
        QCOMPARE(f.value("xmitdata"), QStringLiteral("12345"));
        QCOMPARE(f.value("recvdata"), QStringLiteral("67890"));
        // A lower bound and not an equality, because time goes on between the constructor and the
        // report.
        QVERIFY(f.value("onlinetime").toLongLong() >= 60000);
        // The address sent must also be the one kept: in the row with a readable entry it arrives
        // here through the storeServerAddress hook.
        QCOMPARE(c.connection.serverAddress, serverip);
        QCOMPARE(c.disconnects, 0);
    }

    // A dial still negotiating, or one whose status cannot be read, sends nothing.
    void statusReportOnlyWhenConnected_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("statusResult");
        // Each row breaks one condition alone: here the query succeeds with a state before
        // connected, and in the next row the state is connected but the query returns an error.
        QTest::newRow("authenticating") << int(ras::RASCS_Authenticate) << 0;
        QTest::newRow("status query fails") << int(ras::RASCS_Connected) << 6;
    }
    void statusReportOnlyWhenConnected() {
        QFETCH(int, state);
        QFETCH(int, statusResult);
        Checker c(m_server, Language::Simplified);
        c.dialup.connectState = state;
        c.dialup.connectStatusResult = statusResult;
        c.checks->statuscheckTimer();
        QVERIFY(loggedPosts(m_server).isEmpty());
    }

    // The second computer of an account allowed one is refused with the online-limit code: the
    // connection goes down with its message.
    void onlineLimitDisconnects_data() {
        QTest::addColumn<int>("languageIndex");
        QTest::addColumn<QString>("message");
        QTest::newRow("Simplified")
            << int(Language::Simplified) << QString::fromUtf8(OnlineLimitMessage);
        QTest::newRow("English") << int(Language::English)
                                 << "Your account has been beyond the online computer connection "
                                    "number, please check the previous connection is disconnected";
    }
    void onlineLimitDisconnects() {
        QFETCH(int, languageIndex);
        QFETCH(QString, message);
        // The service still knows the connections of an earlier row, so both languages sharing one
        // account would make the first computer of the second row the one too many.
        const QString user = QStringLiteral("single%1").arg(languageIndex);
        addAccount(m_server, user, 30, 1);
        // Takes the account's single place under the constructor's connection id, "conn-a".
        Checker first(m_server, languageIndex);
        first.account.user = user;
        first.checks->statuscheckTimer();
        QCOMPARE(first.disconnects, 0);

        Checker second(m_server, languageIndex);
        second.account.user = user;
        // The different id makes this a second computer to the service. With "conn-a" it would be
        // the first one reporting again.
        second.connection.connectionId = QStringLiteral("conn-b");
        second.checks->statuscheckTimer();
        QCOMPARE(second.disconnects, 1);
        QCOMPARE(second.messages, QStringList{message});
        QCOMPARE(second.statusLabel, languageIndex == Language::English
                                         ? QStringLiteral("Disconnected")
                                         : QStringLiteral("已经断开"));
        // Any other reply changes nothing.
        first.checks->statuscheckTimer();
        // The first computer reports once more under its own id and is still accepted, so the
        // refusal hit the newcomer alone.
        QCOMPARE(first.disconnects, 0);
    }

    // The refusals of the account check end the connection with their messages; the words are
    // compared whole and with their case.
    void accountCheckRefusals_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("message"); // empty: nothing happens
        QTest::newRow("expire") << "expire"
                                << "This account has expired, please recharge in time to use";
        QTest::newRow("useup")
            << "useup"
            << "This account free test time has run out, please register normal account";
        // The two blanks after "account" belong to the expected message, which is compared
        // character by character.
        QTest::newRow("error") << "error"
                               << "This account  exist error, please contact customer service";
        QTest::newRow("Expire") << "Expire"
                                << "";
        // A reply is not trimmed before it is compared with the refusal words, so a trailing line
        // break is enough to make it mean nothing.
        QTest::newRow("expire and a line break") << "expire\n"
                                                 << "";
    }
    void accountCheckRefusals() {
        QFETCH(QString, reply);
        QFETCH(QString, message);
        answerAccountCheck(m_server, reply);
        Checker c(m_server, Language::English);
        c.checks->datecheckTimer();
        // An empty message in the row stands for a reply that must be ignored: no hang-up and no
        // message box.
        QCOMPARE(c.disconnects, message.isEmpty() ? 0 : 1);
        QCOMPARE(c.messages, message.isEmpty() ? QStringList() : QStringList{message});
        if (!message.isEmpty())
            QCOMPARE(c.statusLabel, QStringLiteral("Disconnected"));
        QVERIFY(c.balloons.isEmpty());
    }

    // The real answers of the service: an expired account and a used-up free test.
    void accountCheckOfRunOutAccounts() {
        // The users "expired" and "trial" are not added by this test: the reference service has to
        // bring them with these passwords and in these states.
        Checker expired(m_server, Language::Simplified);
        expired.account.user = QStringLiteral("expired");
        expired.account.password = QStringLiteral("expired1");
        expired.checks->datecheckTimer();
        QCOMPARE(expired.disconnects, 1);
        QCOMPARE(expired.messages,
                 QStringList{QStringLiteral("此帐户已过期，请及时充值后才能使用此功能")});

        // A new Checker, so that its count of disconnects and its messages hold nothing of the
        // expired account.
        Checker trial(m_server, Language::Simplified);
        trial.account.user = QStringLiteral("trial");
        trial.account.password = QStringLiteral("trial1234");
        trial.checks->datecheckTimer();
        QCOMPARE(trial.disconnects, 1);
        QCOMPARE(trial.messages,
                 QStringList{QStringLiteral("此帐户免费测试时间已经用完，请注册正式帐户")});
    }

    // The service's own day counts: 3 days left reminds, 4 do not, in each language, posted to
    // the path of that language.
    void expiryReminderByDaysLeft_data() {
        QTest::addColumn<int>("languageIndex");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title"); // empty: no reminder
        QTest::addColumn<QString>("text");
        const QString base = QStringLiteral("/sysadmin/useradmin/datecheckqz06");
        QTest::newRow("Simplified, 3 days") << int(Language::Simplified) << 3 << base + ".php"
                                            << "过期提醒"
                                            << "您的帐户剩余天数为3天，请及时充值";
        QTest::newRow("Simplified, 4 days") << int(Language::Simplified) << 4 << base + ".php"
                                            << ""
                                            << "";
        QTest::newRow("English, 3 days") << int(Language::English) << 3 << base + "_en.php"
                                         << "Expired prompt"
                                         << "Your Account remaind day:3day,please top up in time";
        QTest::newRow("English, 4 days") << int(Language::English) << 4 << base + "_en.php"
                                         << ""
                                         << "";
        // The expected characters are those the converter produces, such as 爲 and not the more
        // common 為. Another conversion table would fail this row although the text still reads
        // correctly.
        QTest::newRow("Traditional, 2 days") << int(Language::Traditional) << 2 << base + "_tw.php"
                                             << "過期提醒"
                                             << "您的帳戶剩餘天數爲2天，請及時充值";
    }
    void expiryReminderByDaysLeft() {
        QFETCH(int, languageIndex);
        QFETCH(int, days);
        QFETCH(QString, path);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // Days and language together make the name unique, since accounts of earlier rows remain:
        // the rows for 3 and 4 days in one language must not meet in one account.
        const QString user = QStringLiteral("days%1x%2").arg(days).arg(languageIndex);
        addAccount(m_server, user, days);
        Checker c(m_server, languageIndex);
        c.account.user = user;
        c.account.password = QStringLiteral("secret12");
        c.checks->datecheckTimer();
        const QList<Logged> posts = loggedPosts(m_server);
        // One post means that the main node answered at the first attempt and the fallback was not
        // asked.
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].path, path);
        QCOMPARE(posts[0].fields.value("UserID"), user);
        QCOMPARE(c.disconnects, 0);
        if (title.isEmpty()) {
            QVERIFY(c.balloons.isEmpty());
            // The count must stay at zero too: a check that shows no balloon may not use up one of
            // the two reminders.
            QCOMPARE(c.checks->expiryReminderCount(), 0);
            return;
        }
        QCOMPARE(c.balloons.size(), 1);
        QCOMPARE(c.balloons[0].title, title);
        QCOMPARE(c.balloons[0].text, text);
        QCOMPARE(c.checks->expiryReminderCount(), 1);
    }

    // Replies the service could give: the marker in any letter case, the marker of another
    // language, and a count that is no whole number (which ends the tick quietly).
    void expiryReminderReplies_data() {
        QTest::addColumn<int>("languageIndex");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("reminds");
        QTest::newRow("capital marker") << int(Language::English) << "REMAIND DAY:3" << true;
        // The marker counts at the start of the reply alone. Here a day count of 1 would be low
        // enough to remind, but text stands before the marker.
        QTest::newRow("marker inside a text")
            << int(Language::English) << "Expire:2027-01-01 remaind day:1" << false;
        // Blanks around the number are tolerated, unlike in the refusal words, where a trailing
        // line break already prevents a match.
        QTest::newRow("count with blanks") << int(Language::English) << "remaind day: 2 " << true;
        QTest::newRow("count not a number") << int(Language::English) << "remaind day:x" << false;
        QTest::newRow("no count") << int(Language::English) << "remaind day" << false;
        // The marker is looked up in the current language, so a low count announced in another
        // language's words does not remind.
        QTest::newRow("Simplified marker in English mode")
            << int(Language::English) << "剩余天数:3" << false;
        QTest::newRow("Simplified marker in Traditional mode")
            << int(Language::Traditional) << "剩余天数:3" << false;
        QTest::newRow("Traditional marker") << int(Language::Traditional) << "剩餘天數:3" << true;
    }
    void expiryReminderReplies() {
        QFETCH(int, languageIndex);
        QFETCH(QString, reply);
        QFETCH(bool, reminds);
        answerAccountCheck(m_server, reply);
        Checker c(m_server, languageIndex);
        c.checks->datecheckTimer();
        QCOMPARE(c.balloons.size(), reminds ? 1 : 0);
        QCOMPARE(c.disconnects, 0);
        QVERIFY(c.messages.isEmpty());
    }

    // Two reminders at most until a connection timer resets the count.
    void atMostTwoRemindersBetweenResets() {
        // A count of 1 is within the limit of three days, so each tick would remind if there were
        // no cap.
        answerAccountCheck(m_server, QStringLiteral("剩余天数:1"));
        Checker c(m_server, Language::Simplified);
        for (int tick = 0; tick < 4; ++tick)
            c.checks->datecheckTimer();
        // Four ticks gave two balloons: the third and fourth were held back by the count. After
        // the reset the fifth tick shows the third balloon.
        QCOMPARE(c.balloons.size(), 2);
        c.checks->resetExpiryReminders();
        c.checks->datecheckTimer();
        QCOMPARE(c.balloons.size(), 3);
    }

    // A failed account check on the main node is retried once on the fallback node, which then
    // becomes the main node; both failing is dropped silently.
    void accountCheckRetriesOnTheFallback() {
        Checker c(m_server, Language::Simplified);
        // Relies on nothing listening on port 9 of the loopback address, so that the first attempt
        // fails and the fallback gets the request.
        c.service.setNodes({QStringLiteral("127.0.0.1:9"), m_server.systemNode()});
        c.checks->datecheckTimer();
        // One tick is enough for the switch: the retry on the fallback and the change of the main
        // node happen within the same call.
        QCOMPARE(c.service.nodes().main, m_server.systemNode());
        QCOMPARE(c.disconnects, 0);

        Checker dead(m_server, Language::Simplified);
        // With both nodes unreachable the retry fails as well, and the user must see nothing of
        // it, neither a balloon nor a message.
        dead.service.setNodes({QStringLiteral("127.0.0.1:9"), QStringLiteral("127.0.0.1:9")});
        dead.checks->datecheckTimer();
        QCOMPARE(dead.disconnects, 0);
        QVERIFY(dead.balloons.isEmpty());
        QVERIFY(dead.messages.isEmpty());
    }

    // Two update balloons for an announced "6.1", none for any other version; the timer stops at
    // the third tick either way.
    void updateReminder_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("balloons");
        QTest::newRow("6.1") << "6.1" << 2;
        QTest::newRow("6.0") << "6.0" << 0;
        QTest::newRow("6.2") << "6.2" << 0;
        // The version is compared whole, without trimming, so the trailing blank makes it another
        // version.
        QTest::newRow("6.1 and a blank") << "6.1 " << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void updateReminder() {
        QFETCH(QString, version);
        QFETCH(int, balloons);
        Checker c(m_server, Language::English);
        c.account.announcedVersion = version;
        // Starts the tick count from zero, which the counts below depend on.
        c.checks->resetUpdateReminders();
        c.checks->vercheckTimer();
        c.checks->vercheckTimer();
        // For "6.1" both balloons belong to the first two ticks. The third one shows none and asks
        // for the timer to be stopped, so the total stays at 2.
        QCOMPARE(c.updateStops, 0);
        c.checks->vercheckTimer();
        QCOMPARE(c.updateStops, 1);
        QCOMPARE(c.balloons.size(), balloons);
        for (const Balloon& b : c.balloons) {
            QCOMPARE(b.title, QStringLiteral("Update Info"));
            QCOMPARE(b.text, QStringLiteral("There have been updated version, the old version may "
                                            "not be available, we strongly recommend that you "
                                            "download the latest version"));
        }
        // The reminder works from the announced version in the account alone and sends no request
        // to the service.
        QVERIFY(loggedPosts(m_server).isEmpty());
    }
};

// Runs the tests under a QCoreApplication, so they need no display; balloons and message boxes
// exist here as recorded hook calls alone.
QTEST_GUILESS_MAIN(AccountStatusChecksTest)
#include "tst_account_status_checks.moc"
