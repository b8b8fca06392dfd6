// The sign-in driven end to end against a running reference service: the input checks, every
// reply of the sign-in post, the network check and its fallback host, the version check with
// the update prompt, and what a success leaves in the main window, the results and the registry.
#include "gui/sign_in_fixture.h"
#include "windows/update_prompt.h"

#include <QtTest>
#include <QtWidgets>

using namespace vantor;

namespace {

// Each value names a state of the service that apply() brings about just before a sign-in. The
// tables of checksAndReplies() and nodes() share the enum, so a value added here needs its own
// case in apply().
enum class Setup {
    None,
    ErrorBody,        // the sign-in post answers "Error"
    BothNodesRefused, // the announced node and the system host refuse the sign-in post
    NoNetwork,        // neither the check host nor the system host answers
    CheckHostDown,
    AnnouncedNodeRefused,
};

// What the watcher in versionCheck() does to the update prompt. None doubles as the expectation
// that no prompt appears at all.
enum class PromptAnswer { None, Download, NotNow, CloseBox };

} // namespace

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace and ahead
// of the first addColumn() or QFETCH that uses the enum.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(PromptAnswer)

class SignInFlowTest : public QObject {
    Q_OBJECT

    RefServerProcess m_server;
    // Produces the expected Traditional texts through traditional(). initTestCase() checks that it
    // loaded, because without the conversion those rows would have nothing sound to compare with.
    OpenccTraditional m_converter;

    // A node on the service's address where nothing listens.
    QString deadNode() const { return m_server.address() + QStringLiteral(":8009"); }

    // Nothing is undone here: init() calls resetService() before the next row. Call it after the
    // service is running and before the sign-in starts.
    void apply(Setup setup) {
        switch (setup) {
        case Setup::None:
            break;
        case Setup::ErrorBody:
            // The fault is tied to one script, the one posted to when no language is switched. An
            // English row posts to usercheckqz06_en.php, so a row that combines another language
            // with ErrorBody would need a different path.
            m_server.control(
                "POST", QStringLiteral("/faults"),
                {{QStringLiteral("path"), QStringLiteral("/sysadmin/useradmin/usercheckqz06.php")},
                 {QStringLiteral("body"), QStringLiteral("Error")}});
            break;
        case Setup::BothNodesRefused:
            // The check host stays up and hands out a node on port 8009, where the post is
            // refused. The retry then goes to the system host, whose listener is closed as well.
            // Both steps are needed: with the first alone the retry would succeed, as the
            // AnnouncedNodeRefused row of nodes_data() shows.
            announce(m_server, {{QStringLiteral("node"), deadNode()}});
            setListener(m_server, m_server.systemNode(), false);
            break;
        case Setup::NoNetwork:
            // With both listeners closed the network check itself gets no answer, so the sign-in
            // stops before it has a node to post to.
            setListener(m_server, m_server.node(), false);
            setListener(m_server, m_server.systemNode(), false);
            break;
        case Setup::CheckHostDown:
            // The system host still listens, so the network check falls back to it and the sign-in
            // goes through there.
            setListener(m_server, m_server.node(), false);
            break;
        case Setup::AnnouncedNodeRefused:
            // Here the network check succeeds and it is the sign-in post that fails first, on port
            // 8009. The system host is left up to take the retry.
            announce(m_server, {{QStringLiteral("node"), deadNode()}});
            break;
        }
    }

    QString traditional(const char* simplified) const {
        return m_converter.toTraditional(QString::fromUtf8(simplified));
    }

    // The sign-in post's body as the service received it; empty when none arrived.
    QByteArray signInBody(QString* script = nullptr) {
        // Takes the first match in the log. The shortened name covers all the language variants,
        // such as usercheckqz06_tw.php. A post that was refused at the connection never reached
        // the service and so is not found.
        for (const LoggedRequest& r : serviceRequests(m_server)) {
            if (r.path.contains(QLatin1String("usercheckqz06"))) {
                // Only the last path section is kept: /sysadmin/useradmin/usercheckqz06.php gives
                // usercheckqz06.php. The caller may pass no pointer when the body is enough.
                if (script)
                    *script = r.path.section(u'/', -1);
                return r.body;
            }
        }
        // The script argument is left as it was, so a caller's fresh string stays empty and equals
        // the empty script that the rows without a post expect.
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        // A failure in initTestCase() keeps Qt Test from running the test functions, so they can
        // rely on the converter and the server without checking again.
        QVERIFY2(m_converter.isValid(), "OpenCC s2t is needed for this test");
        QVERIFY2(m_server.start(), m_server.output().constData());
    }

    // Qt Test calls this before each data row, not just once per function. The rows depend on it:
    // they read the request log as if it held their own requests only, and they leave closed
    // listeners and announced nodes behind.
    void init() { resetService(m_server); }

    // The column order must match the order in which the two lambdas below stream their values; Qt
    // Test checks the types while the table is built, but two swapped strings would go unnoticed.
    void checksAndReplies_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("languageItem");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("message"); // the one box shown; none when empty
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("status"); // status line afterwards; "before" = untouched
        QTest::addColumn<bool>("statusVisible");
        QTest::addColumn<QString>("focus");  // objectName; not checked when empty
        QTest::addColumn<QString>("script"); // of the sign-in post; none when empty
        QTest::addColumn<QByteArray>("body");

        const int warning = int(MessageBoxes::Icon::Warning);
        const int plain = int(MessageBoxes::Icon::None);
        const QString before = QStringLiteral("before");
        const QString signIn = QStringLiteral("usercheckqz06.php");
        const QByteArray demoBody("UserID=demo&Upassword=demo1234");
        // Rows that end signed in. No box is expected, so the icon is a mere filler, and the
        // status columns are fillers too, since checksAndReplies() looks at the status line after
        // a refusal only.
        const auto ok = [&](const char* tag, const char* user, const char* password, int item,
                            Setup setup, const QString& script, const QByteArray& body) {
            QTest::newRow(tag) << QString::fromUtf8(user) << QString::fromUtf8(password) << item
                               << setup << true << QString() << plain << QString() << false
                               << QString() << script << body;
        };
        // Rows that end with one message box and the dialog still not accepted. An empty script
        // together with an empty body states that no sign-in post reached the service.
        const auto refused = [&](const char* tag, const char* user, const char* password, int item,
                                 Setup setup, const QString& text, int icon, const QString& status,
                                 bool visible, const char* focus, const QString& script,
                                 const QByteArray& body) {
            QTest::newRow(tag) << QString::fromUtf8(user) << QString::fromUtf8(password) << item
                               << setup << false << text << icon << status << visible
                               << QString::fromUtf8(focus) << script << body;
        };

        // The input checks come before the status line is touched and before the post, hence the
        // untouched marker text and the empty script. They are also the rows that expect the
        // warning icon; the refusals further down expect a box without one.
        refused("empty user name", "", "demo1234", NoSwitch, Setup::None,
                QStringLiteral("账号不能为空"), warning, before, true, "edt_user", {}, {});
        refused("empty user name, English", "", "demo1234", EnglishItem, Setup::None,
                QStringLiteral("The user name cannot be empty"), warning, before, true, "edt_user",
                {}, {});
        refused("empty password", "demo", "", NoSwitch, Setup::None, QStringLiteral("密码必须输入"),
                warning, before, true, "edt_pass", {}, {});
        refused("empty password, Traditional", "demo", "", TraditionalItem, Setup::None,
                traditional("密码必须输入"), warning, before, true, "edt_pass", {}, {});

        const QString wrong = QStringLiteral("用户名或密码错误");
        // The check for an empty name sees the text as typed, so three spaces pass it. Trimming
        // comes afterwards and leaves nothing, which gives the body UserID=&Upassword=demo1234 and
        // the service's ordinary refusal.
        refused("spaces-only user name is sent empty", "   ", "demo1234", NoSwitch, Setup::None,
                wrong, plain, wrong, true, "edt_user", signIn,
                QByteArray("UserID=&Upassword=demo1234"));
        refused("error", "demo", "wrong", NoSwitch, Setup::None, wrong, plain, wrong, true,
                "edt_user", signIn, QByteArray("UserID=demo&Upassword=wrong"));
        const QString wrongEn = QStringLiteral("The user name or password is incorrect");
        // The language shows in two places: the text of the box and the script posted to,
        // usercheckqz06_en.php in place of usercheckqz06.php. The body stays the same.
        refused("error, English", "demo", "wrong", EnglishItem, Setup::None, wrongEn, plain,
                wrongEn, true, "edt_user", QStringLiteral("usercheckqz06_en.php"),
                QByteArray("UserID=demo&Upassword=wrong"));

        const QString expired = QStringLiteral("此帐户已过期，请及时充值后才能使用此功能");
        refused("expire", "expired", "expired1", NoSwitch, Setup::None, expired, plain, expired,
                true, "edt_user", signIn, QByteArray("UserID=expired&Upassword=expired1"));
        // Converted from the Simplified sentence, so the row holds the window to the same
        // conversion and needs no second copy of the text.
        const QString expiredTw = traditional("此帐户已过期，请及时充值后才能使用此功能");
        refused("expire, Traditional", "expired", "expired1", TraditionalItem, Setup::None,
                expiredTw, plain, expiredTw, true, "edt_user",
                QStringLiteral("usercheckqz06_tw.php"),
                QByteArray("UserID=expired&Upassword=expired1"));

        const QString useup = QStringLiteral("此帐户免费测试时间已经用完，请注册正式帐户");
        refused("useup", "trial", "trial1234", NoSwitch, Setup::None, useup, plain, useup, true,
                "edt_user", signIn, QByteArray("UserID=trial&Upassword=trial1234"));
        const QString useupEn = QStringLiteral(
            "This account free test time has run out, please register normal account");
        refused("useup, English", "trial", "trial1234", EnglishItem, Setup::None, useupEn, plain,
                useupEn, true, "edt_user", QStringLiteral("usercheckqz06_en.php"),
                QByteArray("UserID=trial&Upassword=trial1234"));

        const QString poor = QStringLiteral("服务器繁忙或此时网络质量差，请重新尝试连接或稍后再试");
        // Neither node accepts the post, so nothing is logged for it. The status line is expected
        // hidden here, unlike after a refusal the service sent, which leaves its text standing
        // there.
        refused("empty reply: both nodes refuse", "demo", "demo1234", NoSwitch,
                Setup::BothNodesRefused, poor, plain, QString(), false, "edt_user", {}, {});
        refused("empty reply, English", "demo", "demo1234", EnglishItem, Setup::BothNodesRefused,
                QStringLiteral("network quality is poor, please try connecting again or try "
                               "again later"),
                plain, QString(), false, "edt_user", {}, {});
        // Same text as for an empty reply, but reached earlier, at the network check. The empty
        // focus name means that the focus is not compared.
        refused("no network check answers", "demo", "demo1234", NoSwitch, Setup::NoNetwork, poor,
                plain, QString(), false, "", {}, {});

        // The password is wrong, yet the sign-in is expected to succeed: a reply of "Error" with a
        // capital letter is taken as an account summary and not as a refusal. Handling replies
        // without regard to case would break this row.
        ok("Error is an account summary", "demo", "wrong", NoSwitch, Setup::ErrorBody, signIn,
           QByteArray("UserID=demo&Upassword=wrong"));
        ok("account summary", "demo", "demo1234", NoSwitch, Setup::None, signIn, demoBody);
        // The name " demo\t" and the password "demo1234 " must produce exactly the body of the row
        // above, so both fields are trimmed, tabs included.
        ok("trimmed before sending", " demo\t", "demo1234 ", NoSwitch, Setup::None, signIn,
           demoBody);
    }

    void checksAndReplies() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, languageItem);
        QFETCH(Setup, setup);
        QFETCH(bool, signedIn);
        QFETCH(QString, message);
        QFETCH(int, icon);
        QFETCH(QString, status);
        QFETCH(bool, statusVisible);
        QFETCH(QString, focus);
        QFETCH(QString, script);
        QFETCH(QByteArray, body);

        SignInProgram p(m_server);
        p.open();
        p.switchTo(languageItem);
        // A child widget counts as visible only while its window is shown, so without this the
        // checks of Label3 below would fail for each row that expects it visible.
        p.login->show();
        // Set after the language switch so that the switch cannot replace the marker, and before
        // the sign-in so that a text still reading "before" proves the status line was not
        // written.
        p.c().Label3->setText(QStringLiteral("before"));
        // Applied last, so the fault bears on the sign-in and not on the opening of the window.
        apply(setup);
        p.signIn(user, password);

        QCOMPARE(p.results().signedIn, signedIn);
        // Rejected is also the result a dialog starts with, so for a refusal this shows that the
        // dialog was not accepted, not that it was closed.
        QCOMPARE(p.login->result(), signedIn ? int(QDialog::Accepted) : int(QDialog::Rejected));
        if (message.isEmpty()) {
            QCOMPARE(p.shell.messages.shown.size(), 0);
        } else {
            // A failed comparison returns from the test, so first() below is not reached with an
            // empty list.
            QCOMPARE(p.shell.messages.shown.size(), 1);
            const ShownMessageBox& box = p.shell.messages.shown.first();
            QCOMPARE(box.text, message);
            QCOMPARE(int(box.icon), icon);
            QCOMPARE(box.buttons, MessageBoxes::Buttons::Ok);
            QCOMPARE(box.caption, p.shell.state.title);
            QCOMPARE(box.parent.data(), static_cast<QWidget*>(p.login.get()));
        }
        if (!signedIn) {
            // Left out after a success, because the accepted dialog is hidden and its children
            // with it, whatever their own state.
            QCOMPARE(p.c().Label3->isVisible(), statusVisible);
            if (statusVisible)
                QCOMPARE(p.c().Label3->text(), status);
        }
        // The dialog is asked for its own focus widget, not the application, so the check does not
        // depend on the window being active on the desktop.
        if (!focus.isEmpty())
            QCOMPARE(p.login->focusWidget()->objectName(), focus);

        QString sentTo;
        // This call also fills sentTo, so it has to come before the comparison of the script.
        QCOMPARE(signInBody(&sentTo), body);
        QCOMPARE(sentTo, script);
        if (signedIn) {
            QVERIFY(!p.results().summary.isEmpty());
            if (setup == Setup::ErrorBody)
                QCOMPARE(p.results().summary, QStringLiteral("Error"));
            // The summary is appended as received after two spaces. For the ErrorBody row the
            // label therefore ends in "demo  Error".
            QCOMPARE(p.main.controls().userlabel->text(),
                     QStringLiteral("用户名：demo  ") + p.results().summary);
        }
    }

    void nodes_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("mainNode");
        QTest::addColumn<QString>("fallbackNode");
        QTest::addColumn<QStringList>("trail");
        // initTestCase() has already started the server when Qt Test builds this table, so the
        // addresses are known. In the trails 8006 is the port of this node and 8005 that of the
        // system host.
        const QString node = m_server.node();
        const QString system = m_server.systemNode();
        QTest::newRow("check host answers: its node is the main node")
            << Setup::None << node << system
            << QStringList{"8006 netcheckqz06.php", "8006 usercheckqz06.php",
                           "8006 vpnlistqz06.php"};
        // Main and fallback change places when the check host is down. The failed attempt on 8006
        // is absent from the trail, as a closed listener logs nothing.
        QTest::newRow("check host down: the system host is the main node")
            << Setup::CheckHostDown << system << node
            << QStringList{"8005 netcheckqz06.php", "8005 usercheckqz06.php",
                           "8005 vpnlistqz06.php"};
        // The check on 8006 names the dead node as main. After the refused post the fallback
        // becomes the main node and also stays the fallback, so both columns hold the system host.
        // The attempt on 8009 leaves no entry.
        QTest::newRow("announced node refuses: the retry moves to the system host")
            << Setup::AnnouncedNodeRefused << system << system
            << QStringList{"8006 netcheckqz06.php", "8005 usercheckqz06.php",
                           "8005 vpnlistqz06.php"};
    }

    void nodes() {
        QFETCH(Setup, setup);
        QFETCH(QString, mainNode);
        QFETCH(QString, fallbackNode);
        QFETCH(QStringList, trail);
        SignInProgram p(m_server);
        p.open();
        apply(setup);
        p.signIn(QStringLiteral("demo"), QStringLiteral("demo1234"));
        QVERIFY(p.results().signedIn);
        QCOMPARE(p.shell.service.nodes().main, mainNode);
        QCOMPARE(p.shell.service.nodes().fallback, fallbackNode);
        // Compares the whole list, so a repeated or reordered request fails the row just as a
        // missing one does.
        QCOMPARE(requestTrail(m_server), trail);
        QVERIFY(p.results().catalogueText.contains(u'['));

        // The account windows post to the main node of the sign-in from now on.
        m_server.control("DELETE", QStringLiteral("/log"));
        // Only the destination matters, so the outcome of the top-up is not looked at. With the
        // system host as main node the expected entry is "8005 reckon_new_saveqz06.php"; the log
        // was emptied first so that it stands alone.
        p.shell.service.topUp({QStringLiteral("demo"), QStringLiteral("demo1234"),
                               QStringLiteral("800000000000000009"), QStringLiteral("wrong")});
        QCOMPARE(requestTrail(m_server), QStringList{mainNode.section(u':', -1) +
                                                     QStringLiteral(" reckon_new_saveqz06.php")});
    }

    void versionCheck_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("announcedDownload"); // empty: the default address
        QTest::addColumn<PromptAnswer>("answer");       // None: no prompt expected
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("opened");    // the download address was opened
        QTest::addColumn<bool>("newerSeen"); // reminder count reset, vercheck running
        QTest::newRow("6.0") << "6.0"
                             << "3"
                             << "" << PromptAnswer::None << true << false << false;
        // Expected to behave just like 6.0, mode 3 included: no prompt, no download and no reset
        // of the reminder count.
        QTest::newRow("6.2") << "6.2"
                             << "3"
                             << "" << PromptAnswer::None << true << false << false;
        // In mode 3 the download opens without a prompt and the sign-in ends there, whereas the
        // rows with modes 1 and 2 expect a question first.
        QTest::newRow("6.1 mandatory") << "6.1"
                                       << "3"
                                       << "" << PromptAnswer::None << false << true << true;
        // The %1 is replaced by the download address in versionCheck(), so the service announces
        // it in parentheses. The address opened must be the bare one.
        QTest::newRow("6.1 mandatory, address in brackets")
            << "6.1"
            << "3"
            << "(%1)" << PromptAnswer::None << false << true << true;
        QTest::newRow("6.1, not now") << "6.1"
                                      << "1"
                                      << "" << PromptAnswer::NotNow << true << false << true;
        QTest::newRow("6.1, prompt closed")
            << "6.1"
            << "2"
            << "" << PromptAnswer::CloseBox << true << false << true;
        // Choosing the download ends like the mandatory update: the address is opened and the user
        // is not signed in.
        QTest::newRow("6.1, download") << "6.1"
                                       << "1"
                                       << "" << PromptAnswer::Download << false << true << true;
    }

    void versionCheck() {
        QFETCH(QString, version);
        QFETCH(QString, mode);
        QFETCH(QString, announcedDownload);
        QFETCH(PromptAnswer, answer);
        QFETCH(bool, signedIn);
        QFETCH(bool, opened);
        QFETCH(bool, newerSeen);

        // Announced before the program is built, so the first network check already carries these
        // values.
        announce(m_server, {{QStringLiteral("version"), version},
                            {QStringLiteral("mode"), mode},
                            {QStringLiteral("download"),
                             announcedDownload.isEmpty()
                                 ? downloadAddressOf(m_server)
                                 : announcedDownload.arg(downloadAddressOf(m_server))}});
        SignInProgram p(m_server);
        p.open();
        p.login->show();
        // Any number other than 0 would do: it lets the end of the test tell a reset count from an
        // untouched one.
        p.results().updateReminderCount = 7;

        // Answers the prompt once it is up, noting what it and the status line said.
        bool promptSeen = false;
        QString promptTitle;
        QString statusWhilePrompting;
        QTimer watcher;
        watcher.setInterval(10);
        // The prompt is modal and keeps signIn() from returning, so it has to be answered from
        // inside its own event loop. A repeating timer does that, and it must be running before
        // signIn() is called. The captured locals outlive it, since the timer is itself a local
        // declared after them.
        connect(&watcher, &QTimer::timeout, this, [&] {
            // The cast gives null both when no modal window is up and when the modal window is of
            // another type; in either case the next tick, 10 ms later, looks again.
            auto* prompt = qobject_cast<TForm6*>(QApplication::activeModalWidget());
            if (!prompt || !prompt->isVisible())
                return;
            // Stopped before the click, so that no further tick can answer the prompt a second
            // time while the click is still being handled.
            watcher.stop();
            promptSeen = true;
            promptTitle = prompt->windowTitle();
            // Read now because the sign-in carries on once the prompt is answered and may change
            // the line.
            statusWhilePrompting = p.c().Label3->text();
            switch (answer) {
            case PromptAnswer::Download:
                prompt->sButton1()->click();
                break;
            case PromptAnswer::CloseBox:
                prompt->close();
                break;
            // Also reached when no prompt was expected. Dismissing it lets signIn() return, so the
            // row fails on promptSeen below and does not hang.
            default:
                prompt->sButton2()->click();
                break;
            }
        });
        watcher.start();
        p.signIn(QStringLiteral("demo"), QStringLiteral("demo1234"));
        // Still running if no prompt appeared.
        watcher.stop();

        QCOMPARE(promptSeen, answer != PromptAnswer::None);
        if (promptSeen) {
            QCOMPARE(promptTitle, QStringLiteral("软件更新"));
            QCOMPARE(statusWhilePrompting,
                     QStringLiteral("已经新版本，旧版本可能无法使用，建议您下载最新版本"));
        }
        QCOMPARE(p.results().signedIn, signedIn);
        QCOMPARE(p.login->result(), signedIn ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // The login window must be gone in every row, also where the user was not signed in: a
        // download closes it as rejected.
        QVERIFY(!p.login->isVisible());
        QCOMPARE(p.shell.opener.opened,
                 opened ? QStringList{downloadAddressOf(m_server)} : QStringList{});
        QCOMPARE(p.results().updateReminderCount, newerSeen ? 0 : 7);
        QCOMPARE(p.main.timers().vercheck->isActive(), newerSeen);
        // The post comes after the version check, so a sign-in that ended in a download must have
        // sent none.
        QCOMPARE(signInBody().isEmpty(), !signedIn);
        QVERIFY(p.shell.messages.shown.isEmpty());
    }

    void successfulSignIn_data() {
        QTest::addColumn<int>("languageItem");
        QTest::addColumn<QString>("userPrefix");
        QTest::addColumn<QString>("disconnected");
        QTest::addColumn<QString>("ipPrefix");
        QTest::newRow("Simplified") << 0 << "用户名："
                                    << "未连接"
                                    << "本地IP为：";
        QTest::newRow("English") << EnglishItem << "UserName："
                                 << "Disconnected"
                                 << "Local IP：";
        QTest::newRow("Traditional") << TraditionalItem << traditional("用户名：")
                                     << traditional("未连接") << traditional("本地IP为：");
    }

    void successfulSignIn() {
        QFETCH(int, languageItem);
        QFETCH(QString, userPrefix);
        QFETCH(QString, disconnected);
        QFETCH(QString, ipPrefix);
        SignInProgram p(m_server);
        p.open();
        // The index chosen here is what savelang is compared with below, as text; the switch on
        // the next line sets the language the labels are checked in.
        p.c().lang->setCurrentIndex(languageItem);
        p.switchTo(languageItem);
        p.c().chkpass->setChecked(true);
        // Emptied so that the text compared below must have been written by the sign-in.
        p.main.controls().statuslabel->clear();
        // The outer spaces separate two rules checked below: the results and the requests use the
        // trimmed values, while the registry keeps what was typed.
        p.signIn(QStringLiteral(" demo "), QStringLiteral("demo1234 "));

        const SignInResults& r = p.results();
        QVERIFY(r.signedIn);
        QCOMPARE(r.user, QStringLiteral("demo"));
        QCOMPARE(r.password, QStringLiteral("demo1234"));
        QCOMPARE(r.bypassAddress, QStringLiteral("10.9.8.7"));
        QCOMPARE(r.announcedVersion, QStringLiteral("6.0"));
        QCOMPARE(r.updateMode, QStringLiteral("1"));
        QCOMPARE(r.downloadAddress, downloadAddressOf(m_server));
        QCOMPARE(r.rotationFlag, QStringLiteral("2"));
        const QList<LoggedRequest> requests = serviceRequests(m_server);
        QVERIFY(!requests.isEmpty());
        // The public address must be the caller's address as the service logged it for the first
        // request, so the test needs no fixed value.
        QCOMPARE(r.publicAddress, requests.first().remote);
        QVERIFY(r.catalogueText.contains(u'['));
        // The catalogue request is expected last and carries the token from the keys in the
        // results. The doubled ampersand is part of the compared query.
        QCOMPARE(requests.last().query,
                 QStringLiteral("viewstr=%1&&viewuser=demo").arg(r.keys.catalogueToken));
        // The summary stays as the service sent it, also in Traditional mode.
        QVERIFY(!r.summary.isEmpty());

        const MainControls& m = p.main.controls();
        QCOMPARE(m.userlabel->text(), userPrefix + QStringLiteral("demo  ") + r.summary);
        QCOMPARE(m.statuslabel->text(), disconnected);
        QCOMPARE(m.localiplabel->text(), ipPrefix + r.publicAddress);

        QCOMPARE(p.stored(QStringLiteral("savepassword")), RegistryValue::dword(1));
        // The test never sets this option, so the row also shows that an unticked choice is
        // written as 0 and not left out.
        QCOMPARE(p.stored(QStringLiteral("saveautodial")), RegistryValue::dword(0));
        QCOMPARE(p.stored(QStringLiteral("savelang")),
                 RegistryValue::string(QString::number(languageItem)));
        QCOMPARE(p.stored(QStringLiteral("username")), RegistryValue::string(" demo "));
        // The protected form cannot be compared with a fixed text here, so the test checks that
        // the typed password does not appear in it and that unprotecting it gives the password
        // back, trailing space included.
        const QString protectedPassword = p.stored(QStringLiteral("password")).value().text;
        QVERIFY(!protectedPassword.contains(QLatin1String("demo1234")));
        QCOMPARE(p.shell.passwords.unprotect(protectedPassword), QStringLiteral("demo1234 "));
    }

    // A registry that cannot be written loses the preferences, not the sign-in.
    void unwritableRegistry() {
        SignInProgram p(m_server);
        // Makes a directory at the path of the hive, so it cannot be written as a file. It has to
        // exist before open(), or the window would start with a usable registry.
        QVERIFY(QDir().mkpath(p.shell.registry.hivePath(RegistryRoot::CurrentUser)));
        p.open();
        p.c().chkpass->setChecked(true);
        p.signIn(QStringLiteral("demo"), QStringLiteral("demo1234"));
        QVERIFY(p.results().signedIn);
        QVERIFY(p.results().catalogueText.contains(u'['));
        QCOMPARE(p.login->result(), int(QDialog::Accepted));
        // No value at all is expected, which shows that the write really failed and that the
        // success above did not depend on it.
        QCOMPARE(p.stored(QStringLiteral("savepassword")), std::nullopt);
    }

    void runSignInShowsTheWindowModally_data() {
        QTest::addColumn<bool>("signIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("left") << false;
    }

    void runSignInShowsTheWindowModally() {
        QFETCH(bool, signIn);
        ShellFixture shell(m_server);
        Tfrmmain main(shell.state.title);
        bool wasModal = false;
        // Set up before runSignIn(), which returns only after the window is closed, so the clicks
        // must happen while it is showing. The modality is noted there as well, because the window
        // is out of reach afterwards.
        const auto user = whenModalShows<Tfrmlogin>([&](Tfrmlogin& login) {
            wasModal = login.isModal();
            if (signIn) {
                login.controls().edt_user->setText(QStringLiteral("demo"));
                login.controls().edt_pass->setText(QStringLiteral("demo1234"));
                login.controls().btn_login->click();
            } else {
                login.controls().btn_exit->click();
            }
        });
        // The return value and the results must agree for both ways of leaving the window.
        QCOMPARE(runSignIn(shell.context, &main), signIn);
        QVERIFY(wasModal);
        QCOMPARE(shell.context.results.signedIn, signIn);
        QVERIFY(!openBulletin());
    }
};

// Supplies a QApplication, which the windows need. The moc file is included below because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(SignInFlowTest)
#include "tst_sign_in_flow.moc"
