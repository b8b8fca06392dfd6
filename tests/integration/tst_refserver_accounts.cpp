// The reference service's account requests against a running vantor-refserver: status reports
// and the online limit, account checks, registration, top-up and password change.

#include "refserver_helpers.h"

#include <QTest>

// Checks requests whose answer depends on account state that the server keeps for the whole run.
// Most tests post a form and compare the raw body, a short word, a digit or a line of text, with
// the expected bytes. Those that alter an account work on one added for them or registered on the
// spot, so demo, expired and trial stay as they started for the other rows. Settings changed
// through the control interface are put back before the checks, because a failed check leaves the
// method at once.
class TestRefServerAccounts : public QObject {
    Q_OBJECT

private:
    RefServerProcess m_server;
    vantor::Settings m_settings;

    // Sends one report for a connection, in which only the user and the unique ID vary. The
    // service tells connections apart by that ID: the same one sent again is the same connection,
    // and a new one takes another place under the account's online limit.
    QString statusReport(const QString& user, const QString& uniqueId) {
        return fromGbk(postForm(m_server, QStringLiteral("statuscheckqz06.php"),
                                {{"serverip", "127.0.1.2"},
                                 {"userpeerip", "127.0.0.1"},
                                 {"clientip", "10.8.0.2"},
                                 {"uniqueid", uniqueId},
                                 {"username", user},
                                 {"xmitdata", "1024"},
                                 {"recvdata", "4096"},
                                 {"onlinetime", "218000"}})
                           .body);
    }

private Q_SLOTS:
    void initTestCase() {
        m_settings = testSettings();
        QVERIFY2(m_server.start(), m_server.output().constData());
    }

    void onlineLimit_data() {
        QTest::addColumn<int>("maxOnline");
        QTest::newRow("one computer") << 1;
        QTest::newRow("two computers") << 2;
    }
    void onlineLimit() {
        QFETCH(int, maxOnline);
        // Each row has its own account, as the connections reported in the first row may still
        // count while the second runs.
        const QString user = QStringLiteral("online%1").arg(maxOnline);
        addAccount(m_server, {{"user", user}, {"password", "online123"}, {"maxOnline", maxOnline}});
        const QString limit = m_settings.protocol.onlineLimitCode;
        // With a limit of 2, conn-0 and conn-1 fill the places and get ok, and conn-late is the
        // third and gets the limit code. With a limit of 1, conn-0 alone fills them.
        for (int i = 0; i < maxOnline; ++i)
            QCOMPARE(statusReport(user, QStringLiteral("conn-%1").arg(i)), QStringLiteral("ok"));
        QCOMPARE(statusReport(user, "conn-late"), limit);
        // The earlier connections keep reporting fine; the refused one was forgotten.
        QCOMPARE(statusReport(user, "conn-0"), QStringLiteral("ok"));
        // Had the first refusal left conn-late on the books, this report would come from a known
        // connection and get ok.
        QCOMPARE(statusReport(user, "conn-late"), limit);
    }

    // The service's clock is moved past the live window rather than waited out.
    void connectionsStopCountingWhenTheyStopReporting() {
        // The account is added without maxOnline; the test relies on the service then allowing a
        // single connection.
        addAccount(m_server, {{"user", "window"}, {"password", "window123"}});
        m_server.control("POST", "/settings", {{"liveWindowSeconds", 60}});
        QCOMPARE(statusReport("window", "first"), QStringLiteral("ok"));
        const QString within = statusReport("window", "second");
        // The report of first was made at offset 0, so it is now at least 61 seconds old, just
        // past the 60 second window. Its place falls free and second gets in.
        m_server.control("POST", "/settings", {{"clockOffsetSeconds", 61}});
        const QString later = statusReport("window", "second");
        // The replies are held in variables, so the window and the clock can be set back for later
        // tests before anything is compared.
        m_server.control("POST", "/settings",
                         {{"liveWindowSeconds", 600}, {"clockOffsetSeconds", 0}});
        QCOMPARE(within, m_settings.protocol.onlineLimitCode);
        QCOMPARE(later, QStringLiteral("ok"));
    }

    void statusReportOfUnknownAccount() {
        QCOMPARE(statusReport("nobody", "x"), QStringLiteral("error"));
        // The name is good here, but a report without a unique ID has no connection to count.
        QCOMPARE(statusReport("demo", ""), QStringLiteral("error"));
    }

    void accountCheck_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // Expected replies are bytes rather than text, so the Chinese ones are pinned to GBK, and
        // the status words match without decoding.
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("days") << ""
                              << "demo"
                              << "demo1234" << gbk("剩余天数:30");
        QTest::newRow("days en") << "_en"
                                 << "demo"
                                 << "demo1234" << QByteArray("remaind day:30");
        QTest::newRow("days tw") << "_tw"
                                 << "demo"
                                 << "demo1234" << gbk("剩餘天數:30");
        QTest::newRow("expired") << ""
                                 << "expired"
                                 << "expired1" << QByteArray("expire");
        QTest::newRow("used up") << "_en"
                                 << "trial"
                                 << "trial1234" << QByteArray("useup");
        QTest::newRow("wrong password") << "_tw"
                                        << "demo"
                                        << "nope" << QByteArray("error");
    }
    void accountCheck() {
        QFETCH(QString, suffix);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, expected);
        // The system host answers as well: it is the fallback node.
        const HttpResult reply = postForm(m_server, "datecheckqz06" + suffix + ".php",
                                          {{"UserID", user}, {"Upassword", password}}, 8005);
        QCOMPARE(reply.body, expected);
    }

    void registration_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password2");
        QTest::addColumn<QString>("mobile");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("new account") << "newbie"
                                     << "newbie123"
                                     << "555" << QByteArray("ok");
        // The replies tell the cases apart: 2 for a taken name, and fail for a form whose content
        // is not acceptable.
        QTest::newRow("name taken") << "demo"
                                    << "newbie123"
                                    << "555" << QByteArray("2");
        QTest::newRow("blank in name") << "new bie"
                                       << "newbie123"
                                       << "555" << QByteArray("fail");
        QTest::newRow("passwords differ") << "newbie2"
                                          << "newbie124"
                                          << "555" << QByteArray("fail");
        // The test leaves the mail, QQ and address fields empty, so without a mobile number no
        // contact is left. User_True is empty in the accepted row too and is therefore not
        // required.
        QTest::newRow("no contact") << "newbie3"
                                    << "newbie123"
                                    << "" << QByteArray("fail");
    }
    void registration() {
        QFETCH(QString, user);
        QFETCH(QString, password2);
        QFETCH(QString, mobile);
        QFETCH(QByteArray, expected);
        const HttpResult reply = postForm(m_server, "user_self_new_saveqz06.php",
                                          {{"UserID", user},
                                           {"Upassword", "newbie123"},
                                           {"Upassword2", password2},
                                           {"User_True", ""},
                                           {"User_Mobile", mobile},
                                           {"Email_Address", ""},
                                           {"User_QQ", ""},
                                           {"User_Address", ""}});
        QCOMPARE(reply.body, expected);
        // Signing in proves that the account was really made. Its summary opens with the words for
        // a free test, not with an expiry date as for demo.
        if (expected == "ok")
            QVERIFY(signInReply(m_server, user, "newbie123").startsWith("免费测试 "));
    }

    void registrationClosed() {
        m_server.control("POST", "/settings", {{"registrationOpen", false}});
        const HttpResult reply = postForm(m_server, "user_self_new_saveqz06.php",
                                          {{"UserID", "closed1"},
                                           {"Upassword", "closed123"},
                                           {"Upassword2", "closed123"},
                                           {"User_QQ", "123"}});
        m_server.control("POST", "/settings", {{"registrationOpen", true}});
        QCOMPARE(reply.body, QByteArray("1"));
        // The reply alone would not show whether an account was stored all the same; signing in
        // with it must fail.
        QCOMPARE(signInReply(m_server, "closed1", "closed123"), QStringLiteral("error"));
    }

    // Each row is refused, so no card is used up and demo's days stay at the 30 that other tests
    // expect. An unknown card and a wrong card password get the same reply, 2, while an expired
    // card has its own, 3.
    void topUpReplies_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("cardPassword");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("wrong account") << "demo"
                                       << "bad"
                                       << "800000000000000002"
                                       << "card-pass-0002" << QByteArray("1");
        QTest::newRow("wrong card password") << "demo"
                                             << "demo1234"
                                             << "800000000000000002"
                                             << "card-pass-0001" << QByteArray("2");
        QTest::newRow("unknown card") << "demo"
                                      << "demo1234"
                                      << "800000000000000077"
                                      << "card-pass-0002" << QByteArray("2");
        QTest::newRow("expired card") << "demo"
                                      << "demo1234"
                                      << "800000000000000009"
                                      << "card-pass-0009" << QByteArray("3");
    }
    void topUpReplies() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, card);
        QFETCH(QString, cardPassword);
        QFETCH(QByteArray, expected);
        const HttpResult reply = postForm(m_server, "reckon_new_saveqz06.php",
                                          {{"UserID", user},
                                           {"Upassword", password},
                                           {"mycardid", card},
                                           {"mycardpass", cardPassword}});
        QCOMPARE(reply.body, expected);
    }

    void topUpRevivesAnExpiredAccountOnce() {
        // Negative days put the end date in the past, so the account begins as expired, three days
        // ago.
        addAccount(m_server, {{"user", "lapsed"}, {"password", "lapsed12"}, {"days", -3}});
        QCOMPARE(signInReply(m_server, "lapsed", "lapsed12"), QStringLiteral("expire"));
        const QList<QPair<QString, QString>> form{{"UserID", "lapsed"},
                                                  {"Upassword", "lapsed12"},
                                                  {"mycardid", "800000000000000001"},
                                                  {"mycardpass", "card-pass-0001"}};
        QCOMPARE(postForm(m_server, "reckon_new_saveqz06.php", form).body, QByteArray("ok"));
        QCOMPARE(postForm(m_server, "datecheckqz06_en.php",
                          {{"UserID", "lapsed"}, {"Upassword", "lapsed12"}})
                     .body,
                 QByteArray("remaind day:30"));
        // The very same form again: the card is now spent and is answered like an unknown one.
        QCOMPARE(postForm(m_server, "reckon_new_saveqz06.php", form).body, QByteArray("2"));
    }

    void passwordChange() {
        addAccount(m_server, {{"user", "changer"}, {"password", "old-pass1"}});
        const auto change = [this](const QString& old, const QString& new1, const QString& new2) {
            return postForm(m_server, "mypass_saveqz06.php",
                            {{"UserID", "changer"},
                             {"Upassword", old},
                             {"Upassword1", new1},
                             {"Upassword2", new2}})
                .body;
        };
        // The order matters. The three refused changes must leave the old password in force, and
        // the fourth, which gives that password again, only succeeds if they did.
        QCOMPARE(change("wrong-old", "new-pass1", "new-pass1"), QByteArray("1"));
        QCOMPARE(change("old-pass1", "new-pass1", "new-pass2"), QByteArray("fail"));
        // Both copies agree, so the refusal can only be due to the new password itself, which has
        // five characters.
        QCOMPARE(change("old-pass1", "short", "short"), QByteArray("fail"));
        QCOMPARE(change("old-pass1", "new-pass1", "new-pass1"), QByteArray("ok"));
        QCOMPARE(signInReply(m_server, "changer", "old-pass1"), QStringLiteral("error"));
        QVERIFY(signInReply(m_server, "changer", "new-pass1").startsWith("到期时间:"));
        // The catalogue token follows the password.
        QVERIFY(fetchCatalogue(m_server, "vpnlistqz06.php",
                               catalogueTokenOf("changer", "old-pass1"), "changer")
                    .isEmpty());
        QVERIFY(!fetchCatalogue(m_server, "vpnlistqz06.php",
                                catalogueTokenOf("changer", "new-pass1"), "changer")
                     .isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRefServerAccounts)
#include "tst_refserver_accounts.moc"
